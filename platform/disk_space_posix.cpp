/*
 * Reads free space with statvfs and reserves blocks with fallocate on Linux, repeating either call
 * when a signal interrupts it.
 */
#include "platform/disk_space.h"

#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/statvfs.h>

std::optional<std::uint64_t> freeDiskBytes(const std::string& path)
{
    struct statvfs info {};
    int result;
    do {
        result = ::statvfs(path.c_str(), &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return std::nullopt;
    // f_frsize is the unit of the block counts; some old file systems leave it 0 and mean f_bsize.
    std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    std::uint64_t blocks = info.f_bfree;
    // Comparing by division avoids the overflow itself: with a unit of 4096, 2^52 blocks or more
    // would wrap, so the result is capped at the largest value.
    if (unit != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / unit)
        return std::numeric_limits<std::uint64_t>::max();
    return blocks * unit;
}

bool preallocateFile(File& file, std::uint64_t length)
{
#if defined(__linux__)
    // fallocate rejects a zero length, and one above off_t's maximum would not survive the cast.
    if (length == 0 || length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    int result;
    do {
        result = ::fallocate(file.fd(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
#else
    (void)file;
    (void)length;
    return false;
#endif
}
