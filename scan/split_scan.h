#pragma once
// The repair of a split archive whose parts lie in one folder: the parts are walked in the order of
// part_walk.h, each with the header rules of local_header.h, and an entry may run on from one part
// into the parts that continue it. SplitEntryWalker finds the entries; the split scan fills the table
// from it and the split writer copies what it yields, so both see the same entries in the same order.
// The walker reads entry data only to look for a data descriptor, and where its header and descriptor
// leave a damaged entry open, to check it against a central record of the set or its deflate stream.

#include "platform/file.h"
#include "scan/archive_window.h"
#include "scan/entry_walker.h"
#include "scan/part_walk.h"
#include "run/run_context.h"
#include "scan/repair_session.h"
#include "scan/signature_search.h"
#include "scan/split_evidence.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

// Scans the session's folder of parts (sourcePath, zxPartNaming) and appends every entry found to its
// table, in walk order. The session's totalPartsSize (the size pre-pass) is the progress divisor.
// Returns true when every visit was scanned, also with an empty table. Returns false when the folder or
// a part cannot be opened ("IDS_FAILEDFILE" naming the part and the system's reason; "IDS_NOT_A_FILE"
// when it has become a FIFO, device or folder since the folder check; repairPercent 100,
// animation
// stopped), or, without a message and with repairPercent 0, when the run was stopped.
bool scanSplitArchive(RunContext& run, RepairSession& session);

struct SplitPart {
    PartVisit visit;
    std::optional<std::uint64_t> size;  // known once the part was opened
    bool opened = false;                // an open was tried (size empty: it failed)
};

// One accepted entry of a split set. entry.headerOffset is the offset in the start part and
// entry.recordSize the length of the whole local record (data descriptor included), which may run on
// through the following parts.
struct SplitRecord {
    WalkedEntry entry;
    std::size_t startPart = 0;
    std::size_t endPart = 0;
    std::uint64_t endOffset = 0;  // offset just behind the record in endPart
    // Only from a walker that reports cut records: the record starts here but the parts no longer hold
    // all of it (the set ends or a part is missing before its end); endPart and endOffset are not set.
    bool cut = false;
};

enum class SplitStep {
    Record,          // `record` holds the next accepted entry
    Finished,        // every visit was walked
    Stopped,         // the checkpoint asked to stop
    PartUnreadable,  // failedPath() could not be opened or listed; the walk cannot go on
};

class SplitEntryWalker {
public:
    // Called with the bytes passed over all parts at least once per window's worth of bytes searched,
    // every 256 signature candidates and whenever parts are passed over; false stops the walk.
    using Checkpoint = std::function<bool(std::uint64_t passedBytes)>;

    // Lists `folder` (walkParts order); the window size is a parameter only for tests. With
    // `reportCutRecords` (the writer), an entry whose record the parts do not hold whole is yielded with
    // `cut` set instead of being passed over, so that a writer can tell an entry the scan found but the
    // parts have lost since from one the scan never kept.
    SplitEntryWalker(const std::string& folder, bool zxPartNaming, Checkpoint checkpoint,
        std::size_t windowSize = kWindowSize, bool reportCutRecords = false);

    // Finds the next accepted entry. After Finished, Stopped or PartUnreadable it keeps returning the same.
    SplitStep next(SplitRecord& record);

    // Off unless set: told of every local header the walk examined and passed over, with the index of
    // its part in parts(), its offset there and the rule it failed. A writer reporting cut records is
    // not told of those. Called on the walking thread; costs nothing when not set.
    using RejectionObserver
        = std::function<void(std::size_t partIndex, std::uint64_t headerOffset, HeaderRejection rejection)>;
    void setRejectionObserver(RejectionObserver observer) { m_rejectionObserver = std::move(observer); }

    // A cut record is classified but its name is not remembered for the parent-folder rule, since the
    // scan may never have kept it; the writer calls this for one the scan did keep.
    void rememberCutRecord(const SplitRecord& record);

    const std::vector<SplitPart>& parts() const { return m_parts; }
    // The size of part `index`, opening it once to learn it; empty when it cannot be opened.
    std::optional<std::uint64_t> partSize(std::size_t index);
    // The size of every part but the last in a set cut into equal parts (Info-ZIP's `zip -s`, WinZip): the
    // largest size among the parts before the last when at least two of them have it; 0 when no two do
    // (a set spanned over disks of any size, or too few parts to tell). A part shorter than it was cut
    // short. Opens each part once.
    std::uint64_t equalPartSize();
    std::uint64_t passedBytes() const { return m_passedBefore + (m_partOpen ? m_position : 0); }
    // After PartUnreadable: the folder or part that failed, the errno, and the part's number in walk
    // order (1 for the first; 0 when the folder could not be listed).
    const std::string& failedPath() const { return m_failedPath; }
    int failedError() const { return m_failedError; }
    std::uint32_t failedPartNumber() const { return m_failedPartNumber; }
    // The failure to report with `key`; "IDS_NOT_A_FILE" instead when the part had become a FIFO, device
    // or folder since the folder was checked (said as the check says it).
    Failure failure(std::string_view key) const
    {
        return {m_failedNotAFile ? "IDS_NOT_A_FILE" : key, m_failedNotAFile ? 0 : m_failedError, m_failedPath,
            m_failedPartNumber};
    }
    // The version-needed bytes of the last local header examined, accepted or not; zeros before the first.
    std::array<std::uint8_t, 2> lastVersionBytes() const { return m_lastVersionBytes; }

private:
    // A streamed entry whose data descriptor did not lie in the rest of its part: it may end in the
    // parts that continue that one.
    struct OpenEntry {
        bool active = false;
        SplitRecord record;                   // header facts, start part and offset
        std::uint64_t headerUncompressedSize = 0;
        std::uint64_t bytesInStartPart = 0;   // data bytes from the header's end to its part's end
        std::uint64_t bytesInLaterParts = 0;  // data bytes in the parts passed since
    };
    enum class Found { Record, Nothing, Stopped };
    class SetBytes;  // an entry's bytes from its data on, over the parts (entry_extent.h)

    std::vector<SplitPart> m_parts;
    Checkpoint m_checkpoint;
    std::size_t m_windowSize;
    bool m_reportCut = false;
    RejectionObserver m_rejectionObserver;
    std::string m_failedPath;
    int m_failedError = 0;
    bool m_failedNotAFile = false;
    std::uint32_t m_failedPartNumber = 0;
    bool m_listFailed = false;
    SplitStep m_final = SplitStep::Record;  // Record while the walk goes on

    std::size_t m_nextPart = 0;
    std::uint64_t m_resumeOffset = 0;  // where the walk of m_nextPart starts
    bool m_partOpen = false;
    bool m_atPartStart = false;
    std::size_t m_current = 0;
    File m_file;
    std::optional<ArchiveWindow> m_window;
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;
    std::uint64_t m_passedBefore = 0;  // sizes of the parts passed completely
    PkCandidateSearch m_search;
    bool m_stopped = false;

    std::optional<std::uint64_t> m_equalPartSize;
    OpenEntry m_open;
    // The set's central records, read once before the walk, and a part other than the open one that
    // their checks read.
    SplitEvidence m_evidence;
    File m_otherFile;
    std::size_t m_otherPart = 0;
    bool m_otherOpen = false;
    std::array<std::uint8_t, 2> m_lastVersionBytes{};
    // Table names of the entries yielded so far (kept and lost files), for the parent-folder rule.
    std::unordered_set<std::string> m_names;

    Found reject(std::size_t partIndex, std::uint64_t headerOffset, HeaderRejection rejection);
    bool openPart(std::size_t index);
    void closePart();
    void moveOn(std::size_t nextPart, std::uint64_t resumeOffset);
    bool checkpoint();
    std::optional<SignatureCandidate> nextCandidate(std::uint64_t from);
    Found continueOpenEntry(SplitRecord& record);
    Found scanPart(SplitRecord& record);
    Found examineHeader(std::uint64_t headerOffset, SplitRecord& record);
    void finishRecord(SplitRecord& record, bool remember = true);
    Found yieldCutOpenEntry(SplitRecord& record);

    // Places in the set: the parts that continue one another from `from` on.
    std::optional<PartOffset> advance(PartOffset from, std::uint64_t bytes);
    std::uint64_t bytesToSetEnd(PartOffset from);
    void readSet(PartOffset from, std::span<std::uint8_t> out);
    bool recordStartsInSet(PartOffset at);
    File& otherPart(std::size_t index);
    void resumeAt(PartOffset place);

    const CentralRecordFacts* vouchedAt(PartOffset header, const WalkedEntry& entry);
    bool nameMatchesAt(const PlacedCentralRecord& record);
    bool insideVouchedEntry(PartOffset header);
    bool overlapsVouchedEntry(PartOffset header, PartOffset end);
    std::optional<std::uint64_t> takeCentralRecord(WalkedEntry& entry, const CentralRecordFacts& facts, PartOffset data);
    std::optional<std::uint64_t> takeDeflateEnd(WalkedEntry& entry, PartOffset data, const CentralRecordFacts* vouched = nullptr);
    std::optional<std::uint64_t> takeDescriptorAt(WalkedEntry& entry, const CentralRecordFacts& facts, PartOffset data);
    Found acceptRecord(SplitRecord& record, std::uint64_t lengthFromData, bool vouched);
    bool delimitOpenEntryByDeflate(SplitRecord& record, Found& found);
    std::optional<DataDescriptor> unsignedDescriptorInPart(std::uint64_t end, std::uint64_t partStart, std::uint64_t dataBytes);
    Found acceptOpenEntry(SplitRecord& record, const DataDescriptor& descriptor, std::uint64_t endOffset);
};
