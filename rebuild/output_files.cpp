#include "rebuild/output_files.h"

#include "platform/disk_space.h"
#include "platform/file_copy.h"
#include "platform/temporary_file.h"
#include "rebuild/output_name.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Names tried when "_fixed", "_fixed1", ... keep appearing between the choice and the publication: far more
// than any folder holds by accident, few enough that a hostile folder cannot hold the writer forever.
constexpr int kOutputNameAttempts = 10000;

// Records this long are copied by the kernel (no copy through our buffer, and a reflink where the file
// system shares extents); shorter ones are read into the buffer and written together with their
// neighbours.
constexpr std::uint64_t kInKernelCopyThreshold = 256 * 1024;


} // namespace

OutputFiles::~OutputFiles()
{
    if (!m_decided)
        discard();
}

bool OutputFiles::createTemporary(const std::string& folder)
{
    // Leftovers of runs that died (killed, power lost) in this folder go first; only files that are
    // provably ours and abandoned (platform/temporary_file.h).
    removeLeftoverTemporaryFiles(folder, kTempFilePrefix);
    m_temporary = createTemporaryFile(folder, kTempFilePrefix, m_temporaryPath);
    if (!m_temporary.isOpen()) {
        m_error = m_temporary.error();
        m_temporaryPath.clear();
        return false;
    }
    return true;
}

bool OutputFiles::createOutput(const std::string& path)
{
    m_output = createTemporaryFile(folderOf(path), kTempFilePrefix, m_outputTemporaryPath);
    if (!m_output.isOpen()) {
        m_error = m_output.error();
        m_outputTemporaryPath.clear();
        return false;
    }
    m_outputPath = path;
    m_outputWriteback.start(m_output);
    return true;
}

void OutputFiles::reserveOutput(std::uint64_t length)
{
    // Kept whether or not the system took it all: a reservation that failed half way (no room left)
    // may still have allocated blocks, and keep() gives back any past the archive's end.
    preallocateFile(m_output, length);
    m_reservedBytes = length;
}

bool OutputFiles::keep()
{
    m_decided = true;
    m_outputWriteback.stop();
    // Allocated blocks past the archive's end would stay with the file; cutting it at its size frees them.
    if (m_reservedBytes != 0) {
        std::optional<std::uint64_t> size = m_output.size();
        if (!size || (*size < m_reservedBytes && !m_output.truncate(*size))) {
            m_error = m_output.error();
            discard();
            return false;
        }
    }
    std::string candidate = m_outputPath;
    for (int attempt = 0; attempt < kOutputNameAttempts; ++attempt) {
        PublishResult result = publishTemporaryFile(m_output, m_outputTemporaryPath, candidate);
        if (result.published) {
            m_outputTemporaryPath.clear();
            m_outputPath = candidate;
            if (result.error != 0) {
                // Named, but not confirmed on the device: a failure, and the archive is ours to delete.
                m_error = result.error;
                discard();
                return false;
            }
            m_temporary.close();
            removeFile(m_temporaryPath);
            m_temporaryPath.clear();
            return true;
        }
        m_error = result.error;
        if (m_error != EEXIST)
            break;
        candidate = nextOutputCandidate(candidate);
    }
    m_outputPath.clear();
    discard();
    return false;
}

void OutputFiles::discard()
{
    m_decided = true;
    m_outputWriteback.stop();
    m_output.close();
    m_temporary.close();
    // The final name is removed only when this writer published it; until then it may be anybody's.
    if (m_outputTemporaryPath.empty() && !m_outputPath.empty())
        removeFile(m_outputPath);
    if (!m_outputTemporaryPath.empty())
        removeFile(m_outputTemporaryPath);
    if (!m_temporaryPath.empty())
        removeFile(m_temporaryPath);
    m_outputPath.clear();
    m_outputTemporaryPath.clear();
    m_temporaryPath.clear();
}

namespace {

// Pending ranges are written one call each; at most this many wait for a flush, so that records
// between bytes of the writer's own (corrected headers, written descriptors) cost a few calls per
// buffer rather than one per record. Adjacent records of the read ahead or the mapping are one range.
constexpr std::size_t kMaxPendingRanges = 16;

// Records written straight from the source's mapping go out once this many bytes of them are pending:
// adjacent records make one range, and a write of 1 MiB costs the file cache fewer small pages at its
// start than a buffer's worth would (8 % less CPU for the writes than 333 KB ones, measured), while the
// writeback still hears of the bytes every MiB.
constexpr std::size_t kMappedWriteBytes = 1024 * 1024;

} // namespace

BufferedOutput::BufferedOutput(File& file, std::size_t capacity) : m_file(file), m_buffer(capacity)
{
    m_pending.reserve(kMaxPendingRanges);
}

void BufferedOutput::readAheadFrom(File& source)
{
    m_aheadSource = &source;
    m_aheadSize = 0;
    std::optional<std::uint64_t> size = source.size();
    m_mapped = size ? MappedFile(source, *size) : MappedFile();
}

void BufferedOutput::queue(const std::uint8_t* data, std::size_t length, Held held, std::uint64_t sourceOffset)
{
    if (!m_pending.empty() && m_pending.back().held == held && m_pending.back().data + m_pending.back().length == data) {
        m_pending.back().length += length;
    } else {
        m_pending.push_back({data, length, held, sourceOffset});
    }
    m_pendingOutsideBuffer = m_pendingOutsideBuffer || held != Held::InBuffer;
    if (held == Held::InMapping) {
        m_pendingMappedBytes += length;
        m_pendingMappedEnd = sourceOffset + length;
    }
}

// The bytes of a small record of the source where they lie in its mapping, which also holds the records
// that follow it. Pending bytes of the slice mapped now go out first when another one must be mapped.
// Null when they cannot be mapped (the caller reads them) or when those pending bytes could not be
// written (error() or sourceEnded() then).
const std::uint8_t* BufferedOutput::mappedBytes(std::uint64_t offset, std::size_t length)
{
    if (!m_mapped.holds(offset, length) && m_pendingMappedBytes != 0 && !flush())
        return nullptr;
    return m_mapped.view(offset, length);
}

// The bytes of a small record come out of one read of the source ahead of it, which also holds the
// records that follow it (an archive of many small entries costs a read per buffer, not per entry).
// Null when the read ahead cannot hold all `length` bytes (the end of the file, or a read error
// somewhere in it: they are read again for this record alone, so a short read ahead never turns into
// zeros that a direct read would have given) or when the pending bytes it held could not be written.
const std::uint8_t* BufferedOutput::readAhead(File& source, std::uint64_t offset, std::size_t length)
{
    auto holds = [&] {
        return offset >= m_aheadOffset && offset - m_aheadOffset <= m_aheadSize
            && m_aheadSize - (offset - m_aheadOffset) >= length;
    };
    if (!holds()) {
        // Pending bytes taken from the read ahead go out before it is read again.
        if (m_pendingOutsideBuffer && !flush())
            return nullptr;
        m_ahead.resize(m_buffer.size());
        m_aheadOffset = offset;
        m_aheadSize = source.readAt(offset, m_ahead.data(), m_ahead.size());
        if (!holds())
            return nullptr;
    }
    return m_ahead.data() + (offset - m_aheadOffset);
}

std::size_t BufferedOutput::readFrom(File& source, std::uint64_t offset, std::uint8_t* into, std::size_t length,
    std::uint64_t recordLength)
{
    // A record the kernel will copy takes nothing from the read ahead either.
    if (recordLength >= m_buffer.size() || (recordLength >= kInKernelCopyThreshold && m_inKernelCopy))
        return source.readAt(offset, into, length);
    return readSource(source, offset, into, length);
}

std::size_t BufferedOutput::readSource(File& source, std::uint64_t offset, std::uint8_t* into, std::size_t length)
{
    if (&source != m_aheadSource || length >= m_buffer.size())
        return source.readAt(offset, into, length);
    if (const std::uint8_t* mapped = mappedBytes(offset, length)) {
        std::memcpy(into, mapped, length);
        // A fault under the copy gave zeros: the read tells what the file holds now.
        return m_mapped.intact(offset, length) ? length : source.readAt(offset, into, length);
    }
    const std::uint8_t* ahead = readAhead(source, offset, length);
    if (ahead == nullptr)
        return source.readAt(offset, into, length);
    std::memcpy(into, ahead, length);
    return length;
}

namespace {

// One in-kernel copy call between stop tests: about a millisecond of copying from the page cache
// (1.5 to 2.5 GB/s here), so a stop still takes effect at once, while a large entry costs a few hundred
// calls per GiB instead of the 3200 that window-sized calls need (a tenth of the copy's time).
constexpr std::size_t kKernelCopyChunk = 2 * 1024 * 1024;

// The kernel copies through a pipe of 16 pages, piece after piece from where the call starts, and the
// output gets a large page (64 KiB) only for a piece that starts on such a boundary of the file; pieces
// that start elsewhere split into several smaller pages, each to be allocated and written back (a
// third more time for the copy and its writeback). So a call that starts off a boundary goes only to
// the next one, and the rest follows in aligned pieces.
constexpr std::uint64_t kKernelCopyAlignment = 64 * 1024;
static_assert(kKernelCopyChunk % kKernelCopyAlignment == 0 && kInKernelCopyThreshold > kKernelCopyAlignment);

} // namespace

// Copies chunk after chunk inside the kernel, each after a stop test. Returns false after a stop or a
// write error. Where the kernel cannot copy between these files it copies nothing and the caller goes on
// with reads and writes; `copied` says how far it got, also when the source ended early or could not be
// read (the caller's buffered copy then applies the window's rule to the rest).
bool BufferedOutput::copyInKernel(File& source, std::uint64_t offset, std::uint64_t length,
    const MayContinue& mayContinue, const Progress& progress, std::uint64_t& copied)
{
    while (copied < length) {
        if (!mayContinue()) {
            m_stopped = true;
            return false;
        }
        const std::uint64_t misaligned = m_position % kKernelCopyAlignment;
        const std::uint64_t most = misaligned != 0 ? kKernelCopyAlignment - misaligned : kKernelCopyChunk;
        std::size_t part = static_cast<std::size_t>(std::min(length - copied, most));
        KernelCopy done = ::copyInKernel(source, offset + copied, m_file, part);
        switch (done.outcome) {
        case KernelCopy::Outcome::Copied:
            break;
        case KernelCopy::Outcome::Unsupported:
            if (copied == 0)
                m_inKernelCopy = false;
            return true;
        case KernelCopy::Outcome::SourceShort:
            return true;
        case KernelCopy::Outcome::Failed:
            m_error = done.error;
            return false;
        }
        copied += done.copied;
        m_position += done.copied;
        if (m_writeback)
            m_writeback->written(m_position);
        if (progress)
            progress(done.copied);
    }
    return true;
}

// Copies the waiting end of the last large record, without a stop test (it is below 64 KiB).
bool BufferedOutput::copyDeferred()
{
    if (m_deferredLength == 0)
        return true;
    const std::uint64_t offset = m_deferredOffset;
    const std::uint64_t length = m_deferredLength;
    const Progress progress = std::move(m_deferredProgress);
    m_deferredLength = 0;
    m_deferredProgress = nullptr;
    const MayContinue always = [] { return true; };
    std::uint64_t copied = 0;
    if (!copyInKernel(*m_deferredSource, offset, length, always, progress, copied))
        return false;
    return copied == length || copyThroughBuffer(*m_deferredSource, offset + copied, length - copied, always, progress);
}

bool BufferedOutput::flush()
{
    if (m_error != 0 || m_sourceEnded || !copyDeferred())
        return false;
    if (m_pending.empty())
        return true;
    std::uint64_t outputOffset = m_position;
    for (const Pending& range : m_pending)
        outputOffset -= range.length;
    for (const Pending& range : m_pending) {
        if (range.held == Held::InMapping) {
            if (!writeMapped(range, outputOffset))
                return false;
        } else if (!m_file.writeAll(range.data, range.length)) {
            m_error = m_file.error() != 0 ? m_file.error() : EIO;
            return false;
        }
        outputOffset += range.length;
    }
    // The kernel read the mapped records as it wrote them: a source cut before that gave zeros for the
    // bytes of its last page past the cut (no fault tells of those), so its size must still hold them.
    if (m_pendingMappedBytes != 0) {
        std::optional<std::uint64_t> size = m_aheadSource->size();
        if (!size || *size < m_pendingMappedEnd) {
            m_sourceEnded = true;
            return false;
        }
    }
    m_pending.clear();
    m_pendingOutsideBuffer = false;
    m_pendingMappedBytes = 0;
    m_used = 0;
    if (m_writeback)
        m_writeback->written(m_position);
    return true;
}

// Writes a range of the source's mapping at `outputOffset`, where the file stands. Where the mapping met
// a fault in its bytes, or the kernel could not read them from it (EFAULT: the source was cut or failed
// under the mapping), the range is copied again with reads from the output's state before it, with the
// buffered copy's rules: zeros for bytes a failing read could not give, and sourceEnded() when the source
// ends before them.
bool BufferedOutput::writeMapped(const Pending& range, std::uint64_t outputOffset)
{
    if (m_mapped.intact(range.sourceOffset, range.length)) {
        if (m_file.writeAll(range.data, range.length))
            return true;
        if (m_file.error() != EFAULT) {
            m_error = m_file.error() != 0 ? m_file.error() : EIO;
            return false;
        }
    }
    if (!m_file.truncate(outputOffset)) {
        m_error = m_file.error() != 0 ? m_file.error() : EIO;
        return false;
    }
    std::vector<std::uint8_t> chunk(std::min(range.length, m_buffer.size()));
    for (std::size_t done = 0; done < range.length;) {
        const std::size_t part = std::min(range.length - done, chunk.size());
        const std::uint64_t offset = range.sourceOffset + done;
        const std::size_t got = m_aheadSource->readAt(offset, chunk.data(), part);
        if (got < part) {
            std::optional<std::uint64_t> size = m_aheadSource->size();
            if (!size || *size < offset + part) {
                m_sourceEnded = true;
                return false;
            }
        }
        std::memset(chunk.data() + got, 0, part - got);
        if (!m_file.writeAll(chunk.data(), part)) {
            m_error = m_file.error() != 0 ? m_file.error() : EIO;
            return false;
        }
        done += part;
    }
    return true;
}

bool BufferedOutput::write(const std::uint8_t* data, std::size_t length)
{
    if (m_error != 0 || !copyDeferred())
        return false;
    while (length > 0) {
        if ((m_used == m_buffer.size() || m_pending.size() == kMaxPendingRanges) && !flush())
            return false;
        std::size_t part = std::min(length, m_buffer.size() - m_used);
        std::memcpy(m_buffer.data() + m_used, data, part);
        queue(m_buffer.data() + m_used, part, Held::InBuffer);
        m_used += part;
        m_position += part;
        data += part;
        length -= part;
    }
    return true;
}

bool BufferedOutput::rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    assert(offset <= position() && bytes.size() <= position() - offset && "only bytes accepted before are rewritten");
    // With no bytes of the read ahead or the mapping pending, the pending bytes are the buffer's first m_used.
    if (m_error != 0 || !copyDeferred() || (m_pendingOutsideBuffer && !flush()))
        return false;
    const std::uint64_t buffered = m_position - m_used;
    if (offset < buffered) {
        const std::size_t written = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), buffered - offset));
        if (!m_file.writeAllAt(offset, bytes.data(), written)) {
            m_error = m_file.error() != 0 ? m_file.error() : EIO;
            return false;
        }
        offset += written;
        bytes = bytes.subspan(written);
    }
    if (!bytes.empty())
        std::memcpy(m_buffer.data() + (offset - buffered), bytes.data(), bytes.size());
    return true;
}

bool BufferedOutput::dropFrom(std::uint64_t offset)
{
    assert(offset <= position() && "only bytes accepted before are taken back");
    if (m_error != 0 || !copyDeferred() || (m_pendingOutsideBuffer && !flush()))
        return false;
    const std::uint64_t buffered = m_position - m_used;
    if (offset >= buffered) {
        m_used -= static_cast<std::size_t>(m_position - offset);
        if (m_used == 0)
            m_pending.clear();
        else
            m_pending.back().length = m_used;
    } else {
        m_used = 0;
        m_pending.clear();
        if (!m_file.truncate(offset)) {
            m_error = m_file.error() != 0 ? m_file.error() : EIO;
            return false;
        }
    }
    m_position = offset;
    return true;
}

bool BufferedOutput::copyFrom(File& source, std::uint64_t offset, std::uint64_t length, const MayContinue& mayContinue,
    const Progress& progress)
{
    if (m_error != 0)
        return false;
    if (length >= kInKernelCopyThreshold && m_inKernelCopy) {
        // A record that follows the waiting end of the one before in the source continues its copy, so
        // that a run of adjacent records goes in aligned pieces: their own ends are mostly off a boundary.
        if (m_deferredLength != 0 && &source == m_deferredSource && offset == m_deferredOffset + m_deferredLength) {
            offset = m_deferredOffset;
            length += m_deferredLength;
            m_deferredLength = 0;
            m_deferredProgress = nullptr;
        } else if (!flush()) {
            return false;
        }
        // Up to the last boundary before the end; the rest waits (a source that stays open only).
        const std::uint64_t tail = &source == m_aheadSource ? (m_position + length) % kKernelCopyAlignment : 0;
        std::uint64_t copied = 0;
        if (!copyInKernel(source, offset, length - tail, mayContinue, progress, copied))
            return false;
        if (tail != 0 && copied == length - tail) {
            m_deferredSource = &source;
            m_deferredOffset = offset + copied;
            m_deferredLength = tail;
            m_deferredProgress = progress;
            return true;
        }
        offset += copied;
        length -= copied;
    }
    return copyDeferred() && copyThroughBuffer(source, offset, length, mayContinue, progress);
}

bool BufferedOutput::copyThroughBuffer(File& source, std::uint64_t offset, std::uint64_t length,
    const MayContinue& mayContinue, const Progress& progress)
{
    // A small record is written from the source's mapping, or from the read ahead, with its neighbours.
    if (length > 0 && &source == m_aheadSource && length < m_buffer.size()) {
        if (!mayContinue()) {
            m_stopped = true;
            return false;
        }
        const auto part = static_cast<std::size_t>(length);
        Held held = Held::InMapping;
        const std::uint8_t* bytes = mappedBytes(offset, part);
        if (bytes == nullptr || !m_mapped.intact(offset, part)) {
            held = Held::InReadAhead;
            bytes = m_error == 0 && !m_sourceEnded ? readAhead(source, offset, part) : nullptr;
        }
        if (m_error != 0 || m_sourceEnded)
            return false;
        if (bytes != nullptr) {
            const bool joins = !m_pending.empty() && m_pending.back().held == held
                && m_pending.back().data + m_pending.back().length == bytes;
            if (!joins && m_pending.size() == kMaxPendingRanges && !flush())
                return false;
            queue(bytes, part, held, offset);
            m_position += length;
            if (progress)
                progress(length);
            return m_pendingMappedBytes < kMappedWriteBytes || flush();
        }
    }
    // Otherwise each chunk is read straight into the buffer's free part, so a small record costs one
    // read and shares its write with its neighbours.
    while (length > 0) {
        if ((m_used == m_buffer.size() || m_pending.size() == kMaxPendingRanges) && !flush())
            return false;
        if (!mayContinue()) {
            m_stopped = true;
            return false;
        }
        std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_buffer.size() - m_used));
        std::size_t got = readSource(source, offset, m_buffer.data() + m_used, part);
        if (got < part) {
            std::optional<std::uint64_t> size = source.size();
            if (!size || *size < offset + part) {
                m_sourceEnded = true;
                return false;
            }
        }
        std::memset(m_buffer.data() + m_used + got, 0, part - got);
        queue(m_buffer.data() + m_used, part, Held::InBuffer);
        m_used += part;
        m_position += part;
        offset += part;
        length -= part;
        if (progress)
            progress(part);
    }
    return true;
}
