#pragma once
// The files a writer creates: the repaired archive and the temporary file of central records, both in the
// destination folder. Both are created exclusively under temporary names, never truncating an existing
// file and never through a link; the archive gets its final name only when it is complete and on the
// device, so a killed save leaves no file under a final name. Both belong to an owner that must be told
// keep() or discard(); told neither, it deletes both when it goes. Also the buffered, checked writer
// through which the writers put bytes into them. Save worker only.

#include "platform/file.h"
#include "platform/mapped_file.h"
#include "platform/writeback.h"
#include "scan/zip_format.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The temporary file's name begins with this (then six random characters).
inline constexpr std::string_view kTempFilePrefix = "$tp";

class OutputFiles {
public:
    OutputFiles() = default;
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // Removes the leftovers of earlier runs that died in `folder` (removeLeftoverTemporaryFiles), then
    // creates the temporary file there with a unique name beginning with "$tp", mode 0600. False when it
    // cannot be created (errno in error()); caller reports.
    bool createTemporary(const std::string& folder);
    // Creates the archive's temporary file (a "$tp" name too) in the folder of `path`, the name it is to
    // get. False when it cannot be created; caller reports.
    bool createOutput(const std::string& path);

    File& output() { return m_output; }
    // Starts the archive's bytes towards the device while the save goes on (for its BufferedOutput).
    Writeback& outputWriteback() { return m_outputWriteback; }
    File& temporary() { return m_temporary; }
    // The final name: the one asked for until keep(), the one taken after it.
    const std::string& outputPath() const { return m_outputPath; }
    const std::string& temporaryPath() const { return m_temporaryPath; }
    int error() const { return m_error; }

    // The archive will hold at least `length` bytes: they are allocated on the device ahead of the
    // writes (preallocateFile, a hint). keep() gives back any of them the archive did not fill.
    void reserveOutput(std::uint64_t length);

    // Success: publishes the output under outputPath() (synced, then named without replacing a file;
    // when a file took that name meanwhile, the next free "_fixedN" name, and outputPath() says which)
    // and deletes the temporary file. False when it could not be published or confirmed on the device;
    // every file of this writer is deleted then, and error() tells why.
    bool keep();
    // Failure or stop: closes and deletes both.
    void discard();

private:
    File m_output;
    Writeback m_outputWriteback;  // stopped before m_output is published or closed
    File m_temporary;
    std::string m_outputPath;
    std::string m_outputTemporaryPath;  // where the archive is written until keep() names it
    std::string m_temporaryPath;
    std::uint64_t m_reservedBytes = 0;
    int m_error = 0;
    bool m_decided = false;
};

// Writes through a fixed buffer to a file at its current position, so that many small records cost few
// system calls. Every write is checked; after the first failure everything fails and error() tells why.
class BufferedOutput {
public:
    // The stop test of the copy, called before each window of a record is read.
    using MayContinue = std::function<bool()>;
    // Called after each chunk accepted, with its size (progress).
    using Progress = std::function<void(std::uint64_t bytes)>;

    explicit BufferedOutput(File& file, std::size_t capacity = kWindowSize);

    bool write(const std::uint8_t* data, std::size_t length);
    bool write(std::span<const std::uint8_t> bytes) { return write(bytes.data(), bytes.size()); }
    // Overwrites bytes accepted before, at `offset` (a header whose sizes are known only after its
    // data): in the buffer, or in the file where they have gone out already. False on a write failure.
    bool rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Takes back every byte accepted from `offset` on; the file is cut there when some have gone out.
    // False when it cannot be cut.
    bool dropFrom(std::uint64_t offset);
    // Copies `length` bytes of `source` from `offset`. Bytes a failing read could not give are written
    // as zeros, the archive window's rule. False on a write failure, when mayContinue says stop
    // (stopped() then), or when the source ends before the bytes asked for (sourceEnded() then): it
    // shrank or vanished since the walk found the record, and a record cut short must not pass for whole.
    bool copyFrom(File& source, std::uint64_t offset, std::uint64_t length, const MayContinue& mayContinue,
        const Progress& progress);
    // Writes what is pending. False on a write failure, or when the source of records written straight
    // from its mapping ended before their last byte by then (sourceEnded() then).
    bool flush();
    // From now on small records of `source` are written straight from its mapping (the bytes pass
    // through no buffer of ours), or where it cannot be mapped, read ahead: one read serves many adjacent
    // records, which are written from there; other sources are read as asked. `source` must stay open
    // and the same file until this output's last flush(): the end of a large record copied from it (past
    // the kernel copy's last 64 KiB boundary) waits for the next call, so that the record after it in
    // `source` continues the same copy; any other call copies that end first.
    void readAheadFrom(File& source);
    // Reads the first `length` bytes of a record of `recordLength` bytes at `offset` of `source` into
    // `into`: through the read ahead when the record's copy will take it from there too (a small record
    // of the source set), so that copy costs no read of its own; straight from the file otherwise, so a
    // large record costs no read ahead it does not use. Returns the bytes read: fewer at the end of the
    // file or after a failed read (source.error() then).
    std::size_t readFrom(File& source, std::uint64_t offset, std::uint8_t* into, std::size_t length,
        std::uint64_t recordLength);
    // The start of a small record of the read-ahead source to be read soon: fetched into the processor's
    // cache where it is mapped (a header of a fresh page would otherwise cost a wait for memory).
    void prefetchSource(std::uint64_t offset) const { m_mapped.prefetch(offset); }
    // From now on `writeback` is told of every byte that reaches the file.
    void writeBehind(Writeback& writeback) { m_writeback = &writeback; }

    // Bytes accepted so far (written, buffered or waiting to be copied).
    std::uint64_t position() const { return m_position + m_deferredLength; }
    int error() const { return m_error; }
    bool stopped() const { return m_stopped; }
    bool sourceEnded() const { return m_sourceEnded; }

private:
    // Bytes accepted and not yet written, in order: a range of the buffer, of the read ahead or of the
    // source's mapping (small records copied from there without passing through the buffer).
    enum class Held { InBuffer, InReadAhead, InMapping };
    struct Pending {
        const std::uint8_t* data;
        std::size_t length;
        Held held;
        std::uint64_t sourceOffset;  // InMapping: where the bytes lie in the source
    };

    File& m_file;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_used = 0;
    std::vector<Pending> m_pending;
    bool m_pendingOutsideBuffer = false;  // some pending bytes lie in the read ahead or the mapping
    std::size_t m_pendingMappedBytes = 0;
    std::uint64_t m_pendingMappedEnd = 0;  // the end in the source of the last pending range of the mapping
    std::uint64_t m_position = 0;
    int m_error = 0;
    bool m_stopped = false;
    bool m_sourceEnded = false;
    bool m_inKernelCopy = true;
    Writeback* m_writeback = nullptr;
    // Bytes of m_aheadSource read ahead for small records, where its mapping gives none.
    std::vector<std::uint8_t> m_ahead;
    File* m_aheadSource = nullptr;
    MappedFile m_mapped;
    std::uint64_t m_aheadOffset = 0;
    std::size_t m_aheadSize = 0;
    // The waiting end of the last large record copied from m_aheadSource: bytes accepted, not yet in
    // the file (m_position excludes them), counted in progress when copied. Nothing is pending then.
    File* m_deferredSource = nullptr;
    std::uint64_t m_deferredOffset = 0;
    std::uint64_t m_deferredLength = 0;
    Progress m_deferredProgress;

    void queue(const std::uint8_t* data, std::size_t length, Held held, std::uint64_t sourceOffset = 0);
    const std::uint8_t* mappedBytes(std::uint64_t offset, std::size_t length);
    const std::uint8_t* readAhead(File& source, std::uint64_t offset, std::size_t length);
    bool writeMapped(const Pending& range, std::uint64_t outputOffset);
    std::size_t readSource(File& source, std::uint64_t offset, std::uint8_t* into, std::size_t length);

    bool copyDeferred();
    bool copyThroughBuffer(File& source, std::uint64_t offset, std::uint64_t length, const MayContinue& mayContinue,
        const Progress& progress);
    bool copyInKernel(File& source, std::uint64_t offset, std::uint64_t length, const MayContinue& mayContinue,
        const Progress& progress, std::uint64_t& copied);
};
