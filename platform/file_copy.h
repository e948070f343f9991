#pragma once
// Copying a byte range from one file to another inside the kernel, without the bytes passing through
// this program, where the system offers it (and a shared extent where the file system does). Where it
// does not, nothing is copied and the caller copies through its own buffer. Any thread; the caller owns
// both files.

#include "platform/file.h"

#include <cstddef>
#include <cstdint>

struct KernelCopy {
    enum class Outcome {
        Copied,       // `copied` bytes (at least one) were appended to the target
        Unsupported,  // nothing copied: no such copy between these files here; copy through a buffer
        SourceShort,  // nothing copied: the source ended at `offset` or its read failed (EIO); a buffered
                      // copy of the rest sees which, and applies its rule for unreadable bytes
        Failed,       // the write failed (error: ENOSPC, EIO, ...)
    };
    Outcome outcome = Outcome::Unsupported;
    std::size_t copied = 0;
    int error = 0;
};

// Appends up to `length` bytes of `source` from `offset` at the current position of `target`. Fewer bytes
// than asked is no failure; call again for the rest. The file layer's fault seam sees the write as
// FileCall::Write on the target (an injected error fails it, a lowered length shortens it).
KernelCopy copyInKernel(File& source, std::uint64_t offset, File& target, std::size_t length);
