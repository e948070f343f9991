#include "platform/mapped_file.h"

// No mapping here: every view is null and the readers read the file. (A file cut under a view would
// need structured exception handling around every touch of it.)

MappedFile::MappedFile(const File&, std::uint64_t) {}

MappedFile::~MappedFile() = default;

MappedFile::MappedFile(MappedFile&&) noexcept {}

MappedFile& MappedFile::operator=(MappedFile&&) noexcept
{
    return *this;
}

void MappedFile::unmapSlice() {}

bool MappedFile::mapSliceFor(std::uint64_t, std::size_t)
{
    return false;
}

const std::uint8_t* MappedFile::viewElsewhere(std::uint64_t, std::size_t)
{
    return nullptr;
}

void setMappedSliceSeam(std::size_t, MappedSliceHook) {}
