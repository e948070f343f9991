#include "platform/writeback.h"

// Windows has no hint that starts the writing of a file range without waiting for it; the final sync
// (FlushFileBuffers) does all of it.
Writeback::~Writeback() = default;

void Writeback::start(File& file)
{
    (void)file;
}

void Writeback::written(std::uint64_t end)
{
    (void)end;
}

void Writeback::stop() {}

void Writeback::run() {}
