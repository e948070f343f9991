#include "rebuild/output_files.h"

#include "rebuild/output_name.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names tried when "_fixed", "_fixed1", ... keep appearing between the choice and the creation: far more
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
    // mkstemp creates exclusively with mode 0600 and fails on an existing name or link.
    std::string pattern = joinPath(folder, std::string(kTempFilePrefix) + "XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    m_temporary = File(fd);
    m_temporaryPath = name.data();
    return true;
}

bool OutputFiles::createOutput(const std::string& path)
{
    std::string candidate = path;
    for (int attempt = 0; attempt < kOutputNameAttempts; ++attempt) {
        File created = createExclusive(candidate);
        if (created.isOpen()) {
            m_output = std::move(created);
            m_outputPath = candidate;
            return true;
        }
        m_error = created.error();
        if (m_error != EEXIST)
            return false;
        candidate = nextOutputCandidate(candidate);
    }
    return false;
}

bool OutputFiles::keep()
{
    m_decided = true;
    bool closed = m_output.close();
    if (!closed) {
        m_error = m_output.error();
        discard();
        return false;
    }
    m_temporary.close();
    removeFile(m_temporaryPath);
    m_temporaryPath.clear();
    return true;
}

void OutputFiles::discard()
{
    m_decided = true;
    m_output.close();
    m_temporary.close();
    if (!m_outputPath.empty())
        removeFile(m_outputPath);
    if (!m_temporaryPath.empty())
        removeFile(m_temporaryPath);
    m_outputPath.clear();
    m_temporaryPath.clear();
}

BufferedOutput::BufferedOutput(File& file, std::size_t capacity) : m_file(file), m_buffer(capacity) {}

namespace {

// One in-kernel copy call between stop tests: about a millisecond of copying from the page cache
// (1.5 to 2.5 GB/s here), so a stop still takes effect at once, while a large entry costs a few hundred
// calls per GiB instead of the 3200 that window-sized calls need (a tenth of the copy's time).
constexpr std::size_t kKernelCopyChunk = 2 * 1024 * 1024;

} // namespace

// Copies window after window with copy_file_range, each after a stop test. Returns false after a stop or
// a write error. Where the kernel cannot copy between these files (another file system, no support) it
// copies nothing and the caller goes on with reads and writes; `copied` says how far it got, also when
// the source ended early (the rest is then zero-filled by the caller).
bool BufferedOutput::copyInKernel(File& source, std::uint64_t offset, std::uint64_t length,
    const MayContinue& mayContinue, const Progress& progress, std::uint64_t& copied)
{
#if defined(__linux__)
    while (copied < length) {
        if (!mayContinue()) {
            m_stopped = true;
            return false;
        }
        std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, kKernelCopyChunk));
        loff_t from = static_cast<loff_t>(offset + copied);
        ssize_t done = ::copy_file_range(source.fd(), &from, m_file.fd(), nullptr, part, 0);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP
                                   || errno == EBADF || errno == ETXTBSY || errno == EPERM)) {
                m_inKernelCopy = false;
                return true;
            }
            if (errno == EIO)
                return true;  // the caller reads what it can and zero-fills the rest
            m_error = errno;
            return false;
        }
        if (done == 0)
            return true;
        copied += static_cast<std::uint64_t>(done);
        m_position += static_cast<std::uint64_t>(done);
        if (progress)
            progress(static_cast<std::uint64_t>(done));
    }
    return true;
#else
    (void)source;
    (void)offset;
    (void)length;
    (void)mayContinue;
    (void)progress;
    (void)copied;
    m_inKernelCopy = false;
    return true;
#endif
}

bool BufferedOutput::flush()
{
    if (m_error != 0)
        return false;
    if (m_used == 0)
        return true;
    if (!m_file.writeAll(m_buffer.data(), m_used)) {
        m_error = m_file.error() != 0 ? m_file.error() : EIO;
        return false;
    }
    m_used = 0;
    return true;
}

bool BufferedOutput::write(const std::uint8_t* data, std::size_t length)
{
    if (m_error != 0)
        return false;
    while (length > 0) {
        if (m_used == m_buffer.size() && !flush())
            return false;
        std::size_t part = std::min(length, m_buffer.size() - m_used);
        std::memcpy(m_buffer.data() + m_used, data, part);
        m_used += part;
        m_position += part;
        data += part;
        length -= part;
    }
    return true;
}

bool BufferedOutput::copyFrom(File& source, std::uint64_t offset, std::uint64_t length, const MayContinue& mayContinue,
    const Progress& progress)
{
    if (m_error != 0)
        return false;
    if (length >= kInKernelCopyThreshold && m_inKernelCopy) {
        if (!flush())
            return false;
        std::uint64_t copied = 0;
        if (!copyInKernel(source, offset, length, mayContinue, progress, copied))
            return false;
        offset += copied;
        length -= copied;
    }
    // Each chunk is read straight into the buffer's free part, so a small record costs one read and
    // shares its write with its neighbours.
    while (length > 0) {
        if (m_used == m_buffer.size() && !flush())
            return false;
        if (!mayContinue()) {
            m_stopped = true;
            return false;
        }
        std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_buffer.size() - m_used));
        std::size_t got = source.readAt(offset, m_buffer.data() + m_used, part);
        if (got < part) {
            std::optional<std::uint64_t> size = source.size();
            if (!size || *size < offset + part) {
                m_sourceEnded = true;
                return false;
            }
        }
        std::memset(m_buffer.data() + m_used + got, 0, part - got);
        m_used += part;
        m_position += part;
        offset += part;
        length -= part;
        if (progress)
            progress(part);
    }
    return true;
}
