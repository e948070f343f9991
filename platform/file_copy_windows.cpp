#include "platform/file_copy.h"

// Windows copies a byte range between two open files only through the program's own buffer
// (CopyFileEx copies whole files by name), so the caller's buffered copy does all the work.
KernelCopy copyInKernel(File& source, std::uint64_t offset, File& target, std::size_t length)
{
    (void)source;
    (void)offset;
    (void)target;
    (void)length;
    KernelCopy result;
    result.outcome = KernelCopy::Outcome::Unsupported;
    return result;
}
