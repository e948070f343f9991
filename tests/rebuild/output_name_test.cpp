/*
 * Pins how a repaired archive gets its name, from plain strings up to a look at the disk. A base
 * name, kept with its leading separator, comes from the source path or, for a folder of parts,
 * from the last part. A candidate path then joins folder, stem, `_fixed`, an optional number and
 * the extension, and the search takes the first candidate whose name is not in use. Only the
 * search touches the disk, in a temporary folder; the other tests compare strings.
 */
#include "rebuild/output_name.h"

#include "platform/path.h"

#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(OutputName, BaseComesFromTheSourceOrTheLastPart)
{
    // The rows with a folder of parts take the name from `lastPart` and the extension from `zx`:
    // "/data.zx03" gives "/data.zipx", "/data.z03" gives "/data.zip". A single archive keeps its
    // own extension, so backup.zipx stays zipx although `zx` is false.
    struct Row {
        const char* name;
        const char* source;
        bool partsFolder;
        const char* lastPart;
        bool zx;
        const char* base;
    } rows[] = {
        {"single archive", "/home/u/photos.zip", false, "", false, "/photos.zip"},
        {"zipx archive", "/home/u/backup.zipx", false, "", false, "/backup.zipx"},
        {"dots in the folder", "/home/u.v/data", false, "", false, "/data"},
        {"parts ending in .zip", "/home/u/parts", true, "/data.zip", false, "/data.zip"},
        {"zx parts", "/home/u/parts", true, "/data.zx03", true, "/data.zipx"},
        {"last part listed as .z03", "/home/u/parts", true, "/data.z03", false, "/data.zip"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The base and the last part's name start with the system's separator ("\\photos.zip" on Windows).
        auto native = [](const char* name) { return *name == '/' ? std::string(1, kPathSeparator) + (name + 1) : name; };
        EXPECT_EQ(repairedArchiveBase(row.source, row.partsFolder, native(row.lastPart), row.zx), native(row.base));
    }
}

TEST(OutputName, CandidatesPutFixedAndTheNumberBeforeTheExtension)
{
    // Number 0 adds no digits. The extension begins at the last dot, so "/a.b.zip" becomes
    // "/a.b_fixed.zip", and a folder ending in a slash does not get a second one.
    struct Row {
        const char* folder;
        const char* base;
        unsigned number;
        const char* path;
    } rows[] = {
        {"/out", "/photos.zip", 0, "/out/photos_fixed.zip"},
        {"/out", "/photos.zip", 1, "/out/photos_fixed1.zip"},
        {"/out", "/photos.zip", 12, "/out/photos_fixed12.zip"},
        {"/out/", "/backup.zipx", 0, "/out/backup_fixed.zipx"},
        {"/", "/a.b.zip", 0, "/a.b_fixed.zip"},
        {"/out", "/noextension", 2, "/out/noextension_fixed2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(fixedOutputCandidate(row.folder, row.base, row.number), row.path);
    }
}

TEST(OutputName, FirstFreeNameSkipsFilesFoldersAndLinks)
{
    TempFolder folder;
    EXPECT_EQ(firstFreeOutputPath(folder.path(), "/photos.zip"), folder.file("photos_fixed.zip"));
    writeFileBytes(folder.file("photos_fixed.zip"), {});
    EXPECT_EQ(firstFreeOutputPath(folder.path(), "/photos.zip"), folder.file("photos_fixed1.zip"));
    std::filesystem::create_directory(folder.file("photos_fixed1.zip"));
    // The link's target does not exist, so a check that follows links would report this name as
    // free.
    std::filesystem::create_symlink(folder.file("nowhere"), folder.file("photos_fixed2.zip"));
    EXPECT_EQ(firstFreeOutputPath(folder.path(), "/photos.zip"), folder.file("photos_fixed3.zip"))
        << "a dangling link counts as taken";
}

// Only digits after `_fixed` are the counter: 9 goes on to 10, and the 2 in "v2_fixed" stays as it
// is. The dot in the folder "/o.d" must not be taken for the start of an extension.
TEST(OutputName, NextCandidateCountsOn)
{
    EXPECT_EQ(nextOutputCandidate("/out/photos_fixed.zip"), "/out/photos_fixed1.zip");
    EXPECT_EQ(nextOutputCandidate("/out/photos_fixed1.zip"), "/out/photos_fixed2.zip");
    EXPECT_EQ(nextOutputCandidate("/out/photos_fixed9.zip"), "/out/photos_fixed10.zip");
    EXPECT_EQ(nextOutputCandidate("/out/v2_fixed.zipx"), "/out/v2_fixed1.zipx");
    EXPECT_EQ(nextOutputCandidate("/o.d/x_fixed"), "/o.d/x_fixed1");
}

} // namespace
