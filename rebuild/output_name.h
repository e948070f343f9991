#pragma once
// The name of the repaired archive: the source's name with "_fixed" before its extension, in the
// destination folder, numbered "_fixed1", "_fixed2", ... when that name is taken. Pure text rules plus
// one existence test; nothing is reserved here: the writer creates the file exclusively and moves on to
// the next candidate when a file of that name appeared meanwhile.

#include <string>
#include <string_view>

inline constexpr std::string_view kFixedSuffix = "_fixed";

// The source's file name with its leading separator ("/photos.zip"). For a folder of parts the last
// part's name with its extension replaced by ".zipx" (zx naming) or ".zip" ("/data.z01" ...
// "/data.zip" give "/data.zip").
std::string repairedArchiveBase(const std::string& engineSourcePath, bool partsFolderMode,
    const std::string& lastPartName, bool zxPartNaming);

// destinationFolder + stem + "_fixed" + ext, with the number k before ext when k > 0 ("_fixed1").
// stem and ext split base at its last "."; a base without "." has an empty ext.
std::string fixedOutputCandidate(const std::string& destinationFolder, const std::string& base, unsigned number);

// The first candidate (k = 0, 1, 2, ...) under which nothing exists yet; links count as existing.
std::string firstFreeOutputPath(const std::string& destinationFolder, const std::string& base);

// The candidate after `path`, a name made by fixedOutputCandidate: "x_fixed.zip" gives "x_fixed1.zip",
// "x_fixed9.zip" gives "x_fixed10.zip".
std::string nextOutputCandidate(const std::string& path);
