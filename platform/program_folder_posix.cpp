#include "platform/program_folder.h"

#include "platform/file.h"

#include <cerrno>
#include <unistd.h>

std::optional<std::string> programFolder()
{
    // PATH_MAX is no limit on Linux; the buffer grows until the whole link target fits.
    std::string target(256, '\0');
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
        if (length < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        if (target.size() >= (1u << 20)) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        target.resize(target.size() * 2);
    }
    std::size_t slash = target.rfind(kPathSeparator);
    if (slash == std::string::npos || target.front() != kPathSeparator) {
        errno = ENOENT;
        return std::nullopt;
    }
    // A program replaced while it runs reads as "<path> (deleted)"; its folder is still the folder.
    return slash == 0 ? std::string(1, kPathSeparator) : target.substr(0, slash);
}
