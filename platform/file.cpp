/*
 * Holds the system-independent part of file handling. A File owns one descriptor, closed on
 * destruction and handed over by a move, with -1 meaning none. Beside it stand a process-wide hook
 * that can make file calls fail with a chosen errno, and the sort order of folder listings.
 */
#include "platform/file.h"

#include "platform/file_internal.h"

#include <algorithm>
#include <cerrno>

namespace {

FileFaultHook faultHook;

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// strcasecmp's order (ASCII letters folded, bytes compared unsigned), which the Windows runtime lacks.
int compareIgnoringCase(const std::string& a, const std::string& b)
{
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Unsigned, so UTF-8 bytes from 0x80 up sort after ASCII even where char is signed.
        auto x = static_cast<unsigned char>(lowerAscii(a[i]));
        auto y = static_cast<unsigned char>(lowerAscii(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

File::~File()
{
    if (m_fd >= 0)
        file_internal::closeDescriptor(m_fd);
}

File::File(File&& other) noexcept : m_fd(other.m_fd), m_error(other.error()), m_notRegular(other.m_notRegular)
{
    // Keeps the moved-from object's destructor from closing the descriptor that now belongs here.
    other.m_fd = -1;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            file_internal::closeDescriptor(m_fd);
        m_fd = other.m_fd;
        m_error.store(other.error(), std::memory_order_relaxed);
        m_notRegular = other.m_notRegular;
        other.m_fd = -1;
    }
    return *this;
}

void setFileFaultHook(FileFaultHook hook)
{
    faultHook = std::move(hook);
}

namespace file_internal {

int injectedFault(FileCall call, const std::string& path, int fd, std::uint64_t offset, std::size_t& length)
{
    if (!faultHook)
        return 0;
    int error = faultHook(call, path, fd, offset, length);
    if (error != 0)
        errno = error;
    return error;
}

bool faultHookSet()
{
    return static_cast<bool>(faultHook);
}

void sortListing(std::vector<FolderEntry>& entries)
{
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        int order = compareIgnoringCase(a.name, b.name);
        // Names that differ only in case fall back to byte order, "A.zip" before "a.zip";
        // std::sort is not stable and could otherwise leave them either way round.
        return order != 0 ? order < 0 : a.name < b.name;
    });
}

} // namespace file_internal
