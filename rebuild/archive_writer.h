#pragma once
// What the single and split writers share: the output and the temporary file of central records, the
// check of each walked entry against the table, the central record and copy of each entry, the central
// directory and end records at the end, the progress, and the clean-up after a stop or a failure. The
// writers keep where the entry bytes come from. Used by the two writers of this folder only; save worker.

#include "rebuild/central_directory_buffer.h"
#include "rebuild/output_files.h"
#include "scan/entry_walker.h"
#include "rebuild/save_job.h"
#include "run/run_context.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

class ArchiveWriter {
public:
    // savePercent for the bytes written to the output so far.
    using PercentOf = std::function<std::uint32_t(std::uint64_t outputBytes)>;

    // Sets the job's entriesWritten and savePercent to 0: a writer starts from nothing written.
    ArchiveWriter(RunContext& run, SaveJob& job, PercentOf percentOf);

    // Creates the temporary file beside the job's outputPath (a folder the user chose and can write),
    // then the archive's temporary file there; the job's tempPath names the first. The central records
    // go to memory first and to the temporary file only past a bound (centralRecordsInMemory). The archive takes its
    // final name in finish(), the next free "_fixedN" name when one appeared meanwhile, and outputPath
    // then says which. False after reporting "IDS_CREATEDFAILED", cleaned up as by fail().
    bool open();

    // A failure: deletes both files, empties outputPath and tempPath, records and reports `failure`.
    // Always false.
    bool fail(Failure failure);
    // A stop, or a failure the caller reports itself: the same clean-up without a message.
    void discard();
    // discard(), then false.
    bool stopped();

    // The save's stop test; false means stop.
    bool mayContinue();

    // The table the scan filled.
    const RecoveredEntryTable& table() const { return m_job.repair->entries; }
    // Whether `entry` is the table's entry at `index`: the same name, CRC-32 and sizes.
    bool matchesTable(const WalkedEntry& entry, std::size_t index) const;

    enum class TableCheck {
        Write,    // the table's next entry (tableIndex moved past it) or a parentless folder: write it
        Changed,  // the source does not hold what the scan found: reported, cleaned up
    };
    // Checks a walked entry against the table at `tableIndex`. Parentless folders are not in the table
    // and are written as they come. Changed reports "IDS_SOURCECHANGED" naming `sourcePath`.
    TableCheck checkTable(const WalkedEntry& entry, std::size_t& tableIndex, const std::string& sourcePath);

    // Copies `length` bytes of `source` (the file at `sourcePath`) from `offset` to the output, with the
    // stop test and progress. For writeEntry's copyRecord; false as BufferedOutput::copyFrom, and
    // writeEntry tells why, naming `sourcePath` when the source ended early.
    bool copy(File& source, const std::string& sourcePath, std::uint64_t offset, std::uint64_t length);
    // The archive will hold at least `length` bytes (its local records): allocated on the device
    // ahead of the copy, which then costs the file system less; a hint (OutputFiles::reserveOutput).
    void reserveOutput(std::uint64_t length) { m_files.reserveOutput(length); }
    // Small records of `source` (one file for the whole save) are written from its mapping or read
    // ahead, many with one read (BufferedOutput::readAheadFrom).
    void readAheadFrom(File& source) { m_output->readAheadFrom(source); }
    // Reads the first bytes of a record of `source` as BufferedOutput::readFrom does.
    std::size_t readRecordStart(File& source, std::uint64_t offset, std::span<std::uint8_t> into, std::uint64_t recordLength)
    {
        return m_output->readFrom(source, offset, into.data(), into.size(), recordLength);
    }
    // The start of a record to be read soon (BufferedOutput::prefetchSource).
    void prefetchRecordStart(std::uint64_t offset) const { m_output->prefetchSource(offset); }
    // Writes bytes made by the writer (a salvaged entry) to the output, with progress. For writeEntry's
    // copyRecord and made entries; false on a write failure, which failOutput() then reports.
    bool writeBytes(std::span<const std::uint8_t> bytes);
    // A failed writeBytes() outside writeEntry: reports "IDS_CREATEDFAILED" and cleans up. Always false.
    bool failOutput() { return fail(outputFailure()); }

    // Writes one entry: its central record (for the offset the output has reached, in `largeArchive`
    // mode) to the central directory buffer and its local record to the output through `copyRecord`, which copies
    // the record's bytes with copy() and returns false when one fails. An entry's corrected header is
    // written first (copyRecord then copies from behind the source's header) and its written descriptor
    // after the record (WalkedEntry). Adds to the section sizes and
    // entriesWritten. False after a stop or after reporting a failure, cleaned up: "IDS_SOURCECHANGED"
    // when the source ended before the record did, "IDS_CREATEDFAILED" otherwise.
    bool writeEntry(const WalkedEntry& entry, bool largeArchive, const std::function<bool()>& copyRecord);

    // An entry the writer makes as it goes, whose sizes are known only once its data is written (a
    // salvaged piece deflated straight into the output, so that no entry is held in memory). Its record
    // starts at beginMadeEntry(); the caller writes it with writeBytes(), the header first with the
    // sizes and CRC-32 left open. endMadeEntry() then puts `entry`'s header, of the same length, in
    // place of the first one and adds the central record; dropMadeEntry() takes the record back
    // instead. Both false after reporting "IDS_CREATEDFAILED", cleaned up.
    std::uint64_t beginMadeEntry() const { return m_output->position(); }
    bool endMadeEntry(const WalkedEntry& entry, std::uint64_t recordOffset, bool largeArchive);
    bool dropMadeEntry(std::uint64_t recordOffset);

    // After the last entry: the central directory from its buffer, then the end records with
    // `lastVersionBytes` in the ZIP64 end record. True when the archive is complete and closed; only it
    // remains and tempPath is empty. False after a stop or after reporting "IDS_CREATEDFAILED", cleaned up.
    bool finish(std::array<std::uint8_t, 2> lastVersionBytes);

private:
    RunContext& m_run;
    SaveJob& m_job;
    PercentOf m_percentOf;
    std::string m_copiedFrom;  // the source file of the copy under way
    OutputFiles m_files;
    std::optional<BufferedOutput> m_output;
    std::optional<CentralDirectoryBuffer> m_central;
    BufferedOutput::MayContinue m_copyMayContinue;
    BufferedOutput::Progress m_copyProgress;
    std::vector<std::uint8_t> m_centralRecord;  // the entry's under way, reused so no entry allocates one

    void addOutputBytes(std::uint64_t bytes);
    bool appendCentralDirectory(Failure& failure);
    Failure outputFailure() const;
    Failure centralFailure() const;
    std::uint64_t centralRecordsInMemory() const;
};
