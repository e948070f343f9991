#include "rebuild/output_name.h"

#include "platform/file.h"

#include <cctype>
#include <cstdlib>
#include <limits>

namespace {

struct StemAndExtension {
    std::string stem;
    std::string extension;
};

// Splits at the last "." of the file name part (a "." inside a folder name is not an extension).
StemAndExtension splitExtension(const std::string& path)
{
    std::size_t nameStart = fileNameStart(path);
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return {path, {}};
    return {path.substr(0, dot), path.substr(dot)};
}

} // namespace

std::string repairedArchiveBase(const std::string& engineSourcePath, bool partsFolderMode,
    const std::string& lastPartName, bool zxPartNaming)
{
    if (partsFolderMode) {
        StemAndExtension parts = splitExtension(lastPartName);
        return parts.stem + (zxPartNaming ? ".zipx" : ".zip");
    }
    return std::string(1, kPathSeparator) + fileNameOf(engineSourcePath);
}

std::string fixedOutputCandidate(const std::string& destinationFolder, const std::string& base, unsigned number)
{
    // The base brings its own separator; a folder chosen as "/out/" must not give "/out//x_fixed.zip".
    std::string folder = folderForAppending(destinationFolder);
    std::string name = base;
    // The folder's own spelling of the separator ("C:/out" stays with "/").
    if (!name.empty() && isPathSeparator(name.front()))
        name.front() = separatorFor(destinationFolder);
    StemAndExtension parts = splitExtension(name);
    std::string path = folder + parts.stem + std::string(kFixedSuffix);
    if (number > 0)
        path += std::to_string(number);
    return path + parts.extension;
}

std::string firstFreeOutputPath(const std::string& destinationFolder, const std::string& base)
{
    for (unsigned number = 0;; ++number) {
        std::string candidate = fixedOutputCandidate(destinationFolder, base, number);
        if (!pathExists(candidate) || number == std::numeric_limits<unsigned>::max())
            return candidate;
    }
}

std::string nextOutputCandidate(const std::string& path)
{
    StemAndExtension parts = splitExtension(path);
    std::size_t digits = parts.stem.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(parts.stem[digits - 1])))
        --digits;
    std::string_view beforeDigits = std::string_view(parts.stem).substr(0, digits);
    std::string number = parts.stem.substr(digits);
    if (!beforeDigits.ends_with(kFixedSuffix))
        return parts.stem + std::string(kFixedSuffix) + parts.extension;
    // Up to nine digits count on; a longer run of digits is not one of our numbers.
    if (number.size() > 9)
        return parts.stem + std::string(kFixedSuffix) + parts.extension;
    unsigned long long next = number.empty() ? 1 : std::strtoull(number.c_str(), nullptr, 10) + 1;
    return std::string(beforeDigits) + std::to_string(next) + parts.extension;
}
