#pragma once
// An append-only sequence of small fixed records, stored in chunks of kChunkRecords: appending never
// moves a record (no doubling copy of millions of them, references stay valid) and the memory grows a
// chunk at a time. std::deque's nodes of 512 bytes made the repair worker's heap grow one page per
// mprotect call (about 800 system calls for 50 000 entries).

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

template <typename Record, std::size_t kChunkRecords = 4096>
class RecordChunks {
public:
    RecordChunks() = default;
    // A moved-from sequence is empty, as a moved-from standard container.
    RecordChunks(RecordChunks&& other) noexcept
        : m_chunks(std::move(other.m_chunks)), m_size(std::exchange(other.m_size, 0)) {}
    RecordChunks& operator=(RecordChunks&& other) noexcept
    {
        m_chunks = std::move(other.m_chunks);
        m_size = std::exchange(other.m_size, 0);
        other.m_chunks.clear();
        return *this;
    }

    void push_back(const Record& record)
    {
        if (m_size % kChunkRecords == 0 && m_size / kChunkRecords == m_chunks.size())
            m_chunks.push_back(std::make_unique_for_overwrite<Record[]>(kChunkRecords));
        m_chunks[m_size / kChunkRecords][m_size % kChunkRecords] = record;
        ++m_size;
    }
    const Record& operator[](std::size_t index) const
    {
        return m_chunks[index / kChunkRecords][index % kChunkRecords];
    }
    std::size_t size() const { return m_size; }
    // Empties it and gives its memory back.
    void clear()
    {
        std::vector<std::unique_ptr<Record[]>>().swap(m_chunks);
        m_size = 0;
    }

private:
    std::vector<std::unique_ptr<Record[]>> m_chunks;
    std::size_t m_size = 0;
};
