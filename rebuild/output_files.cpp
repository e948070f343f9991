#include "rebuild/output_files.h"

#include "rebuild/output_name.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Names tried when "_fixed", "_fixed1", ... keep appearing between the choice and the creation: far more
// than any folder holds by accident, few enough that a hostile folder cannot hold the writer forever.
constexpr int kOutputNameAttempts = 10000;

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
