#include "rebuild/archive_writer.h"

#include "platform/file.h"
#include "rebuild/central_record.h"
#include "rebuild/rebuild_state.h"
#include "scan/archive_window.h"
#include "scan/entry_table.h"

#include <algorithm>
#include <cerrno>
#include <vector>

ArchiveWriter::ArchiveWriter(RunContext& run, PercentOf percentOf)
    : m_run(run), m_percentOf(std::move(percentOf)), m_copyMayContinue([this] { return mayContinue(); }),
      m_copyProgress([this](std::uint64_t bytes) { addOutputBytes(bytes); })
{
    rebuildState.entriesWritten.store(0, std::memory_order_relaxed);
    runState.savePercent.store(0, std::memory_order_relaxed);
}

bool ArchiveWriter::open()
{
    if (!m_files.createTemporary(folderOf(runState.outputPath)))
        return fail("IDS_CREATEDFAILED");
    runState.tempPath = m_files.temporaryPath();
    if (!m_files.createOutput(runState.outputPath))
        return fail("IDS_CREATEDFAILED");
    runState.outputPath = m_files.outputPath();
    m_output.emplace(m_files.output(), kWindowSize);
    m_central.emplace(m_files.temporary(), kWindowSize);
    return true;
}

bool ArchiveWriter::fail(std::string_view textKey)
{
    discard();
    MessageSpec message;
    message.textKey = textKey;
    reportMessage(m_run, message);
    return false;
}

void ArchiveWriter::discard()
{
    m_files.discard();
    runState.outputPath.clear();
    runState.tempPath.clear();
}

bool ArchiveWriter::stopped()
{
    discard();
    return false;
}

bool ArchiveWriter::mayContinue()
{
    return saveMayContinue(m_run);
}

bool ArchiveWriter::matchesTable(const WalkedEntry& entry, std::size_t index)
{
    const RecoveredEntryView expected = recoveredEntries.at(index);
    return expected.name == entry.decision.storedName && expected.crc32 == entry.crc32
        && expected.compressedSize == entry.compressedSize && expected.uncompressedSize == entry.uncompressedSize;
}

ArchiveWriter::TableCheck ArchiveWriter::checkTable(const WalkedEntry& entry, std::size_t& tableIndex)
{
    if (entry.decision.kind == EntryKind::ParentlessFolder)
        return TableCheck::Write;
    if (tableIndex == recoveredEntries.count() || !matchesTable(entry, tableIndex)) {
        fail("IDS_SOURCECHANGED");
        return TableCheck::Changed;
    }
    ++tableIndex;
    return TableCheck::Write;
}

bool ArchiveWriter::copy(File& source, std::uint64_t offset, std::uint64_t length)
{
    return m_output->copyFrom(source, offset, length, m_copyMayContinue, m_copyProgress);
}

bool ArchiveWriter::writeBytes(const std::vector<std::uint8_t>& bytes)
{
    if (!m_output->write(bytes))
        return false;
    addOutputBytes(bytes.size());
    return true;
}

bool ArchiveWriter::writeEntry(const WalkedEntry& entry, bool largeArchive, const std::function<bool()>& copyRecord)
{
    const std::uint64_t recordOffset = m_output->position();
    std::span<const std::uint8_t> header
        = entry.correctedHeader.empty() ? std::span<const std::uint8_t>(entry.localHeaderBytes) : entry.correctedHeader;
    std::vector<std::uint8_t> centralRecord = makeCentralRecord(header, entry.crc32,
        entry.compressedSize, entry.uncompressedSize, entry.hasZip64Sizes, recordOffset, largeArchive);
    if (centralRecord.empty())
        return fail("IDS_CREATEDFAILED");
    rebuildState.entriesWritten.fetch_add(1, std::memory_order_relaxed);
    if (entry.decision.kind == EntryKind::ParentlessFolder)
        rebuildState.parentlessFoldersWritten.fetch_add(1, std::memory_order_relaxed);
    if (!mayContinue())
        return stopped();
    if (!entry.correctedHeader.empty()) {
        if (!m_output->write(entry.correctedHeader))
            return fail("IDS_CREATEDFAILED");
        addOutputBytes(entry.correctedHeader.size());
    }
    if (!copyRecord()) {
        if (m_output->stopped())
            return stopped();
        return fail(m_output->sourceEnded() ? "IDS_SOURCECHANGED" : "IDS_CREATEDFAILED");
    }
    if (!entry.writtenDescriptor.empty()) {
        if (!m_output->write(entry.writtenDescriptor))
            return fail("IDS_CREATEDFAILED");
        addOutputBytes(entry.writtenDescriptor.size());
    }
    rebuildState.localSectionSize.fetch_add(entry.recordSize + entry.writtenDescriptor.size(), std::memory_order_relaxed);
    if (!m_central->write(centralRecord))
        return fail("IDS_CREATEDFAILED");
    rebuildState.centralSectionSize.fetch_add(centralRecord.size(), std::memory_order_relaxed);
    return true;
}

bool ArchiveWriter::finish(std::array<std::uint8_t, 2> lastVersionBytes)
{
    if (!m_central->flush() || !m_output->flush())
        return fail("IDS_CREATEDFAILED");
    if (!appendCentralDirectory())
        return mayContinue() ? fail("IDS_CREATEDFAILED") : stopped();
    std::vector<std::uint8_t> endRecords = makeEndRecords(rebuildState.entriesWritten.load(),
        rebuildState.centralSectionSize.load(), rebuildState.localSectionSize.load(), lastVersionBytes);
    if (!m_output->write(endRecords) || !m_output->flush())
        return fail("IDS_CREATEDFAILED");
    addOutputBytes(endRecords.size());
    if (!mayContinue())
        return stopped();
    if (!m_files.keep())
        return fail("IDS_CREATEDFAILED");
    runState.outputPath = m_files.outputPath();
    runState.tempPath.clear();
    return true;
}

void ArchiveWriter::addOutputBytes(std::uint64_t bytes)
{
    std::uint64_t total = rebuildState.outputBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    runState.savePercent.store(m_percentOf(total), std::memory_order_relaxed);
}

// Appends the temporary file's central records to the output, window by window, each window written
// while the byte range it takes in the output is locked. A lock that this file system does not offer is
// gone without; one held by another process fails the save. False on a stop or a failure; caller reports.
bool ArchiveWriter::appendCentralDirectory()
{
    File& temporary = m_files.temporary();
    File& out = m_files.output();
    BufferedOutput& output = *m_output;
    std::vector<std::uint8_t> chunk(kWindowSize);
    std::uint64_t total = rebuildState.centralSectionSize.load(std::memory_order_relaxed);
    std::uint64_t done = 0;
    while (done < total) {
        if (!mayContinue())
            return false;
        std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(total - done, chunk.size()));
        if (temporary.readAt(done, chunk.data(), part) != part)
            return false;
        std::uint64_t at = output.position();
        bool locked = out.lockRange(at, part);
        if (!locked && (out.error() == EAGAIN || out.error() == EACCES))
            return false;
        bool written = output.write(chunk.data(), part) && output.flush();
        if (locked)
            out.unlockRange(at, part);
        if (!written)
            return false;
        done += part;
    }
    return true;
}
