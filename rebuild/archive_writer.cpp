/*
 * Writes a ZIP archive in one pass: open() creates the files, each entry's local record goes
 * straight to the output while its central record is collected in a buffer, and finish() appends
 * that buffer and the end records before the archive is kept. The section sizes and entry count
 * summed in the job along the way are what the end records are made from, so every path that adds
 * an entry must update them together with the buffer. Any stop or failure ends in discard(), after
 * which the job's paths are empty and the save cannot go on.
 */
#include "rebuild/archive_writer.h"

#include "platform/file.h"
#include "rebuild/central_record.h"
#include "scan/archive_window.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <vector>

// Both callbacks capture this object's address, so the writer must stay where it was constructed
// while copies run.
ArchiveWriter::ArchiveWriter(RunContext& run, SaveJob& job, PercentOf percentOf)
    : m_run(run), m_job(job), m_percentOf(std::move(percentOf)), m_copyMayContinue([this] { return mayContinue(); }),
      m_copyProgress([this](std::uint64_t bytes) { addOutputBytes(bytes); })
{
    m_job.entriesWritten.store(0, std::memory_order_relaxed);
    m_job.savePercent.store(0, std::memory_order_relaxed);
}

bool ArchiveWriter::open()
{
    const std::string folder = folderOf(m_job.outputPath);
    if (!m_files.createTemporary(folder))
        return fail({"IDS_CREATEDFAILED", m_files.error(), folder});
    m_job.tempPath = m_files.temporaryPath();
    if (!m_files.createOutput(m_job.outputPath))
        return fail({"IDS_CREATEDFAILED", m_files.error(), m_job.outputPath});
    m_job.outputPath = m_files.outputPath();
    // The output and the central buffer exist from here on; the writing methods dereference them
    // unchecked, so open() must have succeeded first.
    m_output.emplace(m_files.output(), kWindowSize);
    m_output->writeBehind(m_files.outputWriteback());
    m_central.emplace(m_files.temporary(), centralRecordsInMemory());
    return true;
}

bool ArchiveWriter::fail(Failure failure)
{
    // Cleans up before reporting, so the job's paths are already empty when the report goes out.
    discard();
    return reportFailure(m_run, std::move(failure));
}

void ArchiveWriter::discard()
{
    m_files.discard();
    m_job.outputPath.clear();
    m_job.tempPath.clear();
}

namespace {

// Central records kept in memory: up to 96 bytes for each entry of the table (with the table's and the
// scan record's 64 an entry stays within 200 bytes besides its name), at least a few windows, at most
// the job's bound, which keeps an archive of millions of entries flat.
constexpr std::uint64_t kCentralBytesPerEntry = 96;
constexpr std::uint64_t kCentralMemoryFloor = 3 * kWindowSize;

} // namespace

std::uint64_t ArchiveWriter::centralRecordsInMemory() const
{
    // A million entries ask for 96,000,000 bytes. The job's bound is applied last and therefore
    // wins even over the floor.
    const std::uint64_t byEntries = std::max<std::uint64_t>(kCentralMemoryFloor, kCentralBytesPerEntry * table().count());
    return std::min<std::uint64_t>(byEntries, m_job.centralRecordsInMemory);
}

Failure ArchiveWriter::outputFailure() const
{
    // The end of a large record is copied with the next bytes written, and small records are written
    // from the source's mapping when the output's bytes go out: those writes then see a source cut there.
    if (m_output && m_output->sourceEnded())
        return {"IDS_SOURCECHANGED", 0, m_copiedFrom};
    // Without an output yet, the error can only come from creating the files.
    return {"IDS_CREATEDFAILED", m_output ? m_output->error() : m_files.error(), m_job.outputPath};
}

Failure ArchiveWriter::centralFailure() const
{
    return {"IDS_CREATEDFAILED", m_central ? m_central->error() : m_files.error(), m_job.tempPath};
}

bool ArchiveWriter::stopped()
{
    discard();
    return false;
}

bool ArchiveWriter::mayContinue()
{
    return ::mayContinue(m_run);
}

bool ArchiveWriter::matchesTable(const WalkedEntry& entry, std::size_t index) const
{
    // `index` must be below the table's count; checkTable() tests that first.
    const RecoveredEntryView expected = table().at(index);
    return expected.name == entry.decision.storedName && expected.crc32 == entry.crc32
        && expected.compressedSize == entry.compressedSize && expected.uncompressedSize == entry.uncompressedSize;
}

ArchiveWriter::TableCheck ArchiveWriter::checkTable(const WalkedEntry& entry, std::size_t& tableIndex,
    const std::string& sourcePath)
{
    if (entry.decision.kind == EntryKind::ParentlessFolder)
        return TableCheck::Write;
    // An entry beyond the table's end counts as a change just like one that differs. The index
    // moves on after a match alone, so parentless folders leave it where it is.
    if (tableIndex == table().count() || !matchesTable(entry, tableIndex)) {
        fail({"IDS_SOURCECHANGED", 0, sourcePath});
        return TableCheck::Changed;
    }
    ++tableIndex;
    return TableCheck::Write;
}

bool ArchiveWriter::copy(File& source, const std::string& sourcePath, std::uint64_t offset, std::uint64_t length)
{
    // Set before copying, because a failure of this copy, or of a later write that completes it,
    // names this path.
    m_copiedFrom = sourcePath;
    return m_output->copyFrom(source, offset, length, m_copyMayContinue, m_copyProgress);
}

bool ArchiveWriter::writeBytes(std::span<const std::uint8_t> bytes)
{
    if (!m_output->write(bytes))
        return false;
    addOutputBytes(bytes.size());
    return true;
}

bool ArchiveWriter::endMadeEntry(const WalkedEntry& entry, std::uint64_t recordOffset, bool largeArchive)
{
    assert(recordOffset + entry.recordSize == m_output->position() && "the made record ends where the output stands");
    // The offset is that of the record's start, not the output's present position, which is
    // already behind the record.
    std::vector<std::uint8_t> centralRecord = makeCentralRecord(entry.localHeaderBytes, entry.crc32,
        entry.compressedSize, entry.uncompressedSize, entry.hasZip64Sizes, recordOffset, largeArchive);
    if (centralRecord.empty())
        return fail({"IDS_CREATEDFAILED", 0, m_job.outputPath});
    // No progress is added here: the first header's bytes were counted when writeBytes() wrote
    // them, and this one takes their place.
    if (!m_output->rewrite(recordOffset, entry.localHeaderBytes))
        return fail(outputFailure());
    m_job.entriesWritten.fetch_add(1, std::memory_order_relaxed);
    m_job.localSectionSize.fetch_add(entry.recordSize, std::memory_order_relaxed);
    if (!m_central->append(centralRecord))
        return fail(centralFailure());
    m_job.centralSectionSize.fetch_add(centralRecord.size(), std::memory_order_relaxed);
    return true;
}

bool ArchiveWriter::dropMadeEntry(std::uint64_t recordOffset)
{
    // Measured before dropFrom() moves the output back. The entry count and section sizes need no
    // correction, as endMadeEntry() is what adds a made entry to them.
    const std::uint64_t dropped = m_output->position() - recordOffset;
    if (!m_output->dropFrom(recordOffset))
        return fail(outputFailure());
    // fetch_sub returns the value before the subtraction, hence the second one: with 1500 bytes
    // counted and 500 dropped it returns 1500, and the total is 1000.
    std::uint64_t total = m_job.outputBytes.fetch_sub(dropped, std::memory_order_relaxed) - dropped;
    m_job.savePercent.store(m_percentOf(total), std::memory_order_relaxed);
    return true;
}

bool ArchiveWriter::writeEntry(const WalkedEntry& entry, bool largeArchive, const std::function<bool()>& copyRecord)
{
    // Taken before any byte of the entry is written, since the central record must point at the
    // local header.
    const std::uint64_t recordOffset = m_output->position();
    std::span<const std::uint8_t> header
        = entry.correctedHeader.empty() ? std::span<const std::uint8_t>(entry.localHeaderBytes) : entry.correctedHeader;
    std::vector<std::uint8_t>& centralRecord = m_centralRecord;
    // Built before the entry's first byte goes out, so a record that cannot be made fails the save
    // without copying the data.
    if (!buildCentralRecord(centralRecord, header, entry.crc32, entry.compressedSize, entry.uncompressedSize,
            entry.hasZip64Sizes, recordOffset, largeArchive))
        return fail({"IDS_CREATEDFAILED", 0, m_job.outputPath});
    m_job.entriesWritten.fetch_add(1, std::memory_order_relaxed);
    if (entry.decision.kind == EntryKind::ParentlessFolder)
        m_job.parentlessFoldersWritten.fetch_add(1, std::memory_order_relaxed);
    if (!mayContinue())
        return stopped();
    if (!entry.correctedHeader.empty()) {
        if (!m_output->write(entry.correctedHeader))
            return fail(outputFailure());
        addOutputBytes(entry.correctedHeader.size());
    }
    if (!copyRecord()) {
        // The order matters: a stop also makes the copy return false and must end without a
        // message, and a source that ended early is reported as changed rather than as an output
        // error.
        if (m_output->stopped())
            return stopped();
        if (m_output->sourceEnded())
            return fail({"IDS_SOURCECHANGED", 0, m_copiedFrom});
        return fail(outputFailure());
    }
    if (!entry.writtenDescriptor.empty()) {
        if (!m_output->write(entry.writtenDescriptor))
            return fail(outputFailure());
        addOutputBytes(entry.writtenDescriptor.size());
    }
    // The written descriptor is added separately because recordSize does not include it; this sum
    // is handed to makeEndRecords() as the size of the local section.
    m_job.localSectionSize.fetch_add(entry.recordSize + entry.writtenDescriptor.size(), std::memory_order_relaxed);
    if (!m_central->append(centralRecord))
        return fail(centralFailure());
    m_job.centralSectionSize.fetch_add(centralRecord.size(), std::memory_order_relaxed);
    return true;
}

bool ArchiveWriter::finish(std::array<std::uint8_t, 2> lastVersionBytes)
{
    // Both buffers are flushed first, so a write still outstanding fails here, with the right file
    // named, before the directory is begun.
    if (!m_central->flush())
        return fail(centralFailure());
    if (!m_output->flush())
        return fail(outputFailure());
    Failure appendFailure;
    // A stop leaves appendFailure unfilled, so the stop test is asked again to tell the two apart;
    // when both happened, the stop wins and nothing is reported.
    if (!appendCentralDirectory(appendFailure))
        return mayContinue() ? fail(appendFailure) : stopped();
    std::vector<std::uint8_t> endRecords = makeEndRecords(m_job.entriesWritten.load(),
        m_job.centralSectionSize.load(), m_job.localSectionSize.load(), lastVersionBytes);
    if (!m_output->write(endRecords) || !m_output->flush())
        return fail(outputFailure());
    addOutputBytes(endRecords.size());
    // The last chance to stop: past this point keep() gives the archive its final name.
    if (!mayContinue())
        return stopped();
    if (!m_files.keep()) {
        Failure closeFailure{"IDS_CREATEDFAILED", m_files.error(), m_job.outputPath};
        return fail(closeFailure);
    }
    // Read back after keep(), which may have had to choose another free name.
    m_job.outputPath = m_files.outputPath();
    m_job.tempPath.clear();
    return true;
}

void ArchiveWriter::addOutputBytes(std::uint64_t bytes)
{
    // fetch_add returns the earlier value, so the bytes are added again to get the new total.
    std::uint64_t total = m_job.outputBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    m_job.savePercent.store(m_percentOf(total), std::memory_order_relaxed);
}

// Appends the central records to the output (from memory, then from the temporary file), window by window, each window written
// while the byte range it takes in the output is locked. A lock that this file system does not offer is
// gone without; one held by another process fails the save. False on a stop or a failure, which
// `failure` then describes; caller reports.
bool ArchiveWriter::appendCentralDirectory(Failure& failure)
{
    File& out = m_files.output();
    BufferedOutput& output = *m_output;
    std::vector<std::uint8_t> scratch;
    std::uint64_t total = m_job.centralSectionSize.load(std::memory_order_relaxed);
    assert(total == m_central->size() && "every central record counted went into the buffer");
    std::uint64_t done = 0;
    while (done < total) {
        if (!mayContinue())
            return false;
        // The last part may be shorter: two and a half windows of records go out as two full parts
        // and a half. An archive without entries has a total of 0 and skips the loop.
        std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(total - done, kWindowSize));
        std::span<const std::uint8_t> chunk = m_central->read(done, part, scratch);
        if (chunk.size() != part) {
            failure = centralFailure();
            return false;
        }
        std::uint64_t at = output.position();
        bool locked = out.lockRange(at, part);
        if (!locked && (out.error() == EAGAIN || out.error() == EACCES)) {
            failure = {"IDS_CREATEDFAILED", out.error(), m_job.outputPath};
            return false;
        }
        // The flush belongs inside the lock; otherwise the bytes could reach the file after the
        // range was released. The unlock below runs even when the write failed.
        bool written = output.write(chunk) && output.flush();
        if (locked)
            out.unlockRange(at, part);
        if (!written) {
            failure = outputFailure();
            return false;
        }
        done += part;
    }
    return true;
}
