#pragma once
// Checks the engine tests make on what a repair left behind: the files in a folder, the entry names of an
// archive read by our strict reader, and an archive judged by every independent reader at hand.

#include "tests/support/tools.h"
#include "tests/support/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The names in `folder`, sorted; none when it does not exist.
inline std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& item : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::string> namesOf(const ZipArchive& archive)
{
    std::vector<std::string> names;
    for (const ZipEntry& entry : archive.entries)
        names.push_back(entry.nameText());
    return names;
}

// Judges a repaired archive with our strict reader, `unzip -t`, Python's zipfile and `7zz t`, each when
// installed.
inline void expectSoundArchive(const std::string& path)
{
    ZipReadResult ours = readZipFile(path);
    EXPECT_TRUE(ours.ok()) << ours.error;
    if (toolAvailable("unzip")) {
        ToolResult unzip = unzipTest(path);
        EXPECT_TRUE(unzip.ok()) << unzip.output;
    }
    if (toolAvailable("python3")) {
        ToolResult python = pythonZipCheck(path);
        EXPECT_TRUE(python.ok()) << python.output;
    }
    if (toolAvailable("7zz")) {
        ToolResult seven = sevenZipTest(path);
        EXPECT_TRUE(seven.ok()) << seven.output;
    }
}
