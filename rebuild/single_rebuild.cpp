#include "rebuild/single_rebuild.h"

#include "platform/file.h"
#include "rebuild/central_record.h"
#include "rebuild/output_files.h"
#include "rebuild/rebuild_state.h"
#include "scan/archive_window.h"
#include "scan/entry_table.h"
#include "scan/entry_walker.h"

#include <algorithm>
#include <cerrno>

namespace {

// A source this large makes every central record carry the NTFS block and ZIP64 offsets where needed.
constexpr std::uint64_t kLargeArchiveSize = 0xFFFFFFFF;

std::string folderOf(const std::string& path)
{
    std::size_t separator = path.rfind(kPathSeparator);
    if (separator == std::string::npos)
        return ".";
    if (separator == 0)
        return std::string(1, kPathSeparator);
    return path.substr(0, separator);
}

class SingleRebuild {
public:
    explicit SingleRebuild(RunContext& run) : m_run(run) {}
    bool run();

private:
    RunContext& m_run;
    OutputFiles m_files;
    std::uint64_t m_sourceSize = 0;

    bool fail(std::string_view textKey);
    bool stopped();
    bool matchesTable(const WalkedEntry& entry, std::size_t index) const;
    void addOutputBytes(std::uint64_t bytes);
    bool appendCentralDirectory(BufferedOutput& output);
};

bool SingleRebuild::fail(std::string_view textKey)
{
    m_files.discard();
    runState.outputPath.clear();
    runState.tempPath.clear();
    MessageSpec message;
    message.textKey = textKey;
    reportMessage(m_run, message);
    return false;
}

bool SingleRebuild::stopped()
{
    m_files.discard();
    runState.outputPath.clear();
    runState.tempPath.clear();
    return false;
}

void SingleRebuild::addOutputBytes(std::uint64_t bytes)
{
    std::uint64_t total = rebuildState.outputBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::uint64_t hundredth = std::max<std::uint64_t>(m_sourceSize / 100, 1);
    runState.savePercent.store(static_cast<std::uint32_t>(total / hundredth), std::memory_order_relaxed);
}

bool SingleRebuild::matchesTable(const WalkedEntry& entry, std::size_t index) const
{
    const RecoveredEntry& expected = recoveredEntries.at(index);
    return expected.name == entry.decision.storedName && expected.crc32 == entry.crc32
        && expected.compressedSize == entry.compressedSize && expected.uncompressedSize == entry.uncompressedSize;
}

// Appends the temporary file's central records to the output, window by window, each window written
// while the byte range it takes in the output is locked. A lock that this file system does not offer is
// gone without; one held by another process fails the save.
bool SingleRebuild::appendCentralDirectory(BufferedOutput& output)
{
    File& temporary = m_files.temporary();
    File& out = m_files.output();
    std::vector<std::uint8_t> chunk(kWindowSize);
    std::uint64_t total = rebuildState.centralSectionSize.load(std::memory_order_relaxed);
    std::uint64_t done = 0;
    while (done < total) {
        if (!saveMayContinue(m_run))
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

bool SingleRebuild::run()
{
    rebuildState.entriesWritten.store(0, std::memory_order_relaxed);
    runState.savePercent.store(0, std::memory_order_relaxed);

    File source = openForReading(runState.engineSourcePath);
    if (!source.isOpen())
        return fail("IDS_CREATEDFAILED");
    std::optional<std::uint64_t> size = source.size();
    if (!size)
        return fail("IDS_CREATEDFAILED");
    m_sourceSize = *size;
    const bool largeArchive = m_sourceSize >= kLargeArchiveSize;

    // The temporary file goes beside the output: a folder the user can write, chosen by the user.
    if (!m_files.createTemporary(folderOf(runState.outputPath)))
        return fail("IDS_CREATEDFAILED");
    runState.tempPath = m_files.temporaryPath();
    if (!m_files.createOutput(runState.outputPath))
        return fail("IDS_CREATEDFAILED");
    runState.outputPath = m_files.outputPath();

    BufferedOutput output(m_files.output(), kWindowSize);
    BufferedOutput central(m_files.temporary(), kWindowSize);
    EntryWalker walker(source, m_sourceSize, [this](std::uint64_t position) {
        rebuildState.scanPos.store(position, std::memory_order_relaxed);
        return saveMayContinue(m_run);
    });
    auto mayContinue = [this] { return saveMayContinue(m_run); };
    auto progress = [this](std::uint64_t bytes) { addOutputBytes(bytes); };

    std::size_t tableIndex = 0;
    const std::size_t tableCount = recoveredEntries.count();
    WalkedEntry entry;
    while (true) {
        WalkStep step = walker.next(entry);
        if (step == WalkStep::Stopped)
            return stopped();
        if (step == WalkStep::Finished)
            break;
        rebuildState.scanPos.store(walker.position(), std::memory_order_relaxed);
        if (entry.decision.kind != EntryKind::ParentlessFolder) {
            if (tableIndex == tableCount) {
                // The scan stopped at this entry when the table was full; anything else means the
                // source holds entries the scan did not find.
                if (recoveredEntries.limitReached)
                    break;
                return fail("IDS_SOURCECHANGED");
            }
            if (!matchesTable(entry, tableIndex))
                return fail("IDS_SOURCECHANGED");
            ++tableIndex;
        }
        const std::uint64_t recordOffset = output.position();
        std::vector<std::uint8_t> centralRecord = makeCentralRecord(entry.localHeaderBytes, entry.crc32,
            entry.compressedSize, entry.uncompressedSize, entry.hasZip64Sizes, recordOffset, largeArchive);
        if (centralRecord.empty())
            return fail("IDS_CREATEDFAILED");
        rebuildState.nextRecordOffset.store(recordOffset, std::memory_order_relaxed);
        rebuildState.entriesWritten.fetch_add(1, std::memory_order_relaxed);
        if (!mayContinue())
            return stopped();
        // The local record as it stands: header, name, extra field, data and, for a streamed entry, its
        // data descriptor, which the copied flag bit 3 announces.
        if (!output.copyFrom(source, entry.headerOffset, entry.recordSize, mayContinue, progress))
            return output.stopped() ? stopped() : fail(output.sourceEnded() ? "IDS_SOURCECHANGED" : "IDS_CREATEDFAILED");
        rebuildState.localSectionSize.fetch_add(entry.recordSize, std::memory_order_relaxed);
        if (!central.write(centralRecord))
            return fail("IDS_CREATEDFAILED");
        rebuildState.centralSectionSize.fetch_add(centralRecord.size(), std::memory_order_relaxed);
    }
    if (tableIndex != tableCount)
        return fail("IDS_SOURCECHANGED");
    if (!central.flush() || !output.flush())
        return fail("IDS_CREATEDFAILED");

    if (!appendCentralDirectory(output))
        return saveMayContinue(m_run) ? fail("IDS_CREATEDFAILED") : stopped();
    std::vector<std::uint8_t> endRecords = makeEndRecords(rebuildState.entriesWritten.load(),
        rebuildState.centralSectionSize.load(), rebuildState.localSectionSize.load(), walker.lastVersionBytes());
    if (!output.write(endRecords) || !output.flush())
        return fail("IDS_CREATEDFAILED");
    addOutputBytes(endRecords.size());
    if (!saveMayContinue(m_run))
        return stopped();
    if (!m_files.keep())
        return fail("IDS_CREATEDFAILED");
    runState.tempPath.clear();
    return true;
}

} // namespace

bool rebuildSingleArchive(RunContext& run)
{
    SingleRebuild rebuild(run);
    return rebuild.run();
}
