#include "platform/file_copy.h"

#include "platform/file_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

KernelCopy copyInKernel(File& source, std::uint64_t offset, File& target, std::size_t length)
{
    KernelCopy result;
#if defined(__linux__)
    std::size_t ask = length;
    if (file_internal::injectedFault(FileCall::Write, file_internal::kNoPath, target.fd(), 0, ask) != 0) {
        result.outcome = KernelCopy::Outcome::Failed;
        result.error = errno;
        return result;
    }
    while (true) {
        loff_t from = static_cast<loff_t>(offset);
        ssize_t done = ask == 0 ? 0 : ::copy_file_range(source.fd(), &from, target.fd(), nullptr, ask, 0);
        if (done > 0) {
            result.outcome = KernelCopy::Outcome::Copied;
            result.copied = static_cast<std::size_t>(done);
            return result;
        }
        if (done == 0) {
            // A length lowered to 0 by the fault seam is a write that cannot go on: a full disk.
            result.outcome = ask == 0 ? KernelCopy::Outcome::Failed : KernelCopy::Outcome::SourceShort;
            result.error = ask == 0 ? ENOSPC : 0;
            return result;
        }
        if (errno == EINTR)
            continue;
        break;
    }
    result.error = errno;
    // Between these files the kernel cannot copy (another file system, an old kernel, a file system
    // without support): nothing was copied.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF
        || errno == ETXTBSY || errno == EPERM)
        result.outcome = KernelCopy::Outcome::Unsupported;
    else if (errno == EIO)
        result.outcome = KernelCopy::Outcome::SourceShort;
    else
        result.outcome = KernelCopy::Outcome::Failed;
    return result;
#else
    (void)source;
    (void)offset;
    (void)target;
    (void)length;
    result.outcome = KernelCopy::Outcome::Unsupported;
    return result;
#endif
}
