/*
 * Checks that a folder is accepted only when it holds the parts of one split archive, and that the
 * sizes of its files are added up correctly. checkPartsFolder answers with a refusal key, empty
 * when the folder is accepted, along with the naming family and the last part; addUpFolderFiles
 * returns false and fills a Failure when it meets something it cannot count. The tests use real
 * files, folders, links and FIFOs, so some expected errors depend on the user running them.
 */
#include "scan/parts_folder.h"

#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <filesystem>
#include <ostream>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <unistd.h>

namespace {

// One folder and the answer expected for it. The last two fields are compared only when the folder
// is accepted, so their values in refused rows have no effect.
struct FolderCase {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string_view refusalKey;   // empty: accepted
    bool zxPartNaming;
    // Starts with a slash and is relative to the folder. It is the last part in listing order, not
    // the archive's closing part: .zipx sorts before .zx01, so a zx set reports its highest .zx
    // number.
    std::string lastPartName;
};

std::ostream& operator<<(std::ostream& out, const FolderCase& row)
{
    out << row.name << ":";
    for (const auto& file : row.files)
        out << ' ' << file;
    return out;
}

class PartsFolderTable : public ::testing::TestWithParam<FolderCase> {};

TEST_P(PartsFolderTable, ChecksTheFolder)
{
    const FolderCase& row = GetParam();
    TempFolder folder;
    // Each file holds the same single byte, so rows differ only in names and in what is a folder.
    for (const auto& file : row.files)
        ASSERT_TRUE(writeFileBytes(folder.file(file), bytesOf("x")));
    for (const auto& sub : row.folders)
        std::filesystem::create_directory(folder.file(sub));
    PartsFolderCheck check = checkPartsFolder(folder.path());
    EXPECT_EQ(check.refusalKey, row.refusalKey);
    if (row.refusalKey.empty()) {
        EXPECT_EQ(check.zxPartNaming, row.zxPartNaming);
        EXPECT_EQ(check.lastPartName, row.lastPartName);
    }
}

// Position decides how a stray file is treated: readme.txt sorts after the parts and is passed
// over, while 0-notes.txt sorts before them and makes the folder mixed. Names are matched without
// regard to case. A _fixed archive is passed over only if the name before _fixed matches the set:
// a_fixed.zip beside a.z01 is accepted, b_fixed.zip is not.
INSTANTIATE_TEST_SUITE_P(
    Folders, PartsFolderTable,
    ::testing::Values(
        FolderCase{"z parts", {"a.z01", "a.z02", "a.zip"}, {}, "", false, "/a.zip"},
        FolderCase{"zx parts; the last part in listing order is .zx02", {"a.zipx", "a.zx01", "a.zx02"}, {},
                   "", true, "/a.zx02"},
        FolderCase{"readme after the parts does no harm", {"a.z01", "a.zip", "readme.txt"}, {}, "", false,
                   "/a.zip"},
        FolderCase{"a subfolder named like a part is passed over", {"a.z01", "a.zip"}, {"x.z01", "0.z01"},
                   "", false, "/a.zip"},
        FolderCase{"z set of more than 100 parts", {"a.z01", "a.z10", "a.z100", "a.z11", "a.zip"}, {}, "",
                   false, "/a.zip"},
        FolderCase{"two archives", {"a.z01", "b.z02"}, {}, kMessageMixedParts, false, ""},
        FolderCase{"both families", {"a.z01", "a.zx02"}, {}, kMessageMixedParts, false, ""},
        FolderCase{"only a readme", {"readme.txt"}, {}, kMessageNoParts, false, ""},
        FolderCase{"empty folder", {}, {}, kMessageNoParts, false, ""},
        FolderCase{"a file listed before the first part", {"0-notes.txt", "a.z01", "a.zip"}, {},
                   kMessageMixedParts, false, ""},
        FolderCase{"upper-case parts as Windows users name them", {"BACKUP.Z01", "BACKUP.Z02", "BACKUP.ZIP"}, {},
                   "", false, "/BACKUP.ZIP"},
        FolderCase{"mixed-case parts", {"Backup.z01", "backup.Z02", "BACKUP.zip"}, {}, "", false, "/BACKUP.zip"},
        FolderCase{"upper-case zx parts", {"B.ZIPX", "B.ZX01", "B.ZX02"}, {}, "", true, "/B.ZX02"},
        FolderCase{"an earlier repair saved beside the parts", {"a.z01", "a.zip", "a_fixed.zip", "a_fixed1.zip"},
                   {}, "", false, "/a.zip"},
        FolderCase{"an earlier zx repair, upper case", {"A.ZIPX", "A.ZX01", "A_FIXED.ZIPX"}, {}, "", true,
                   "/A.ZX01"},
        FolderCase{"a _fixed archive of another set is another archive", {"a.z01", "a.zip", "b_fixed.zip"}, {},
                   kMessageMixedParts, false, ""},
        FolderCase{"three-digit zx part keys differently", {"a.zx99", "a.zx100"}, {}, kMessageMixedParts,
                   true, ""}));

TEST(PartsFolder, DottedFolderPathDoesNotMakeAPart)
{
    TempFolder root;
    // The folder's own name has an extension that starts with .z, and the file in it has none. A
    // search for the last dot over the whole path would find .zdir/README and could take the file
    // for a part.
    std::string folder = root.file("photos.zdir");
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(writeFileBytes(folder + "/README", bytesOf("x")));
    EXPECT_EQ(checkPartsFolder(folder).refusalKey, kMessageNoParts);
}

TEST(PartsFolder, MissingFolderIsRefused)
{
    TempFolder root;
    // A folder that does not exist gets the same answer as one without parts; there is no separate
    // message for it.
    EXPECT_EQ(checkPartsFolder(root.file("missing")).refusalKey, kMessageNoParts);
}

TEST(PartsFolder, SizePrePassCountsEveryFile)
{
    TempFolder folder;
    ASSERT_TRUE(writeFileBytes(folder.file("a.z01"), Bytes(1000, 1)));
    ASSERT_TRUE(writeFileBytes(folder.file("a.zip"), Bytes(234, 2)));
    ASSERT_TRUE(writeFileBytes(folder.file("notes.txt"), Bytes(5, 3)));
    std::filesystem::create_directory(folder.file("sub"));
    // Subfolders are not entered, so these 99 bytes must stay out of the total even though the
    // file is named like a part.
    ASSERT_TRUE(writeFileBytes(folder.file("sub/inner.z02"), Bytes(99, 3)));
    // Starts at a value other than 0 to show that the total is set afresh and not added to.
    std::uint64_t total = 77;
    Failure failed;
    EXPECT_TRUE(addUpFolderFiles(folder.path(), total, failed));
    // 1000 + 234 + 5 = 1239: notes.txt counts although it is not a part.
    EXPECT_EQ(total, 1239U);
}

TEST(PartsFolder, SizePrePassNamesTheFileItCannotOpen)
{
    TempFolder folder;
    ASSERT_TRUE(writeFileBytes(folder.file("a.z01"), bytesOf("x")));
    std::string unreadable = folder.file("a.zip");
    ASSERT_TRUE(writeFileBytes(unreadable, bytesOf("x")));
    std::uint64_t total = 0;
    Failure failed;
    if (::geteuid() == 0) {
        // root reads any mode; a dangling link cannot be opened by anyone.
        std::filesystem::remove(unreadable);
        std::filesystem::create_symlink(folder.file("gone"), unreadable);
    } else {
        std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    }
    EXPECT_FALSE(addUpFolderFiles(folder.path(), total, failed));
    EXPECT_EQ(failed.key, "IDS_FAILEDFILE");
    EXPECT_EQ(failed.path, unreadable);
    // The link's target is missing, which gives ENOENT; a file with no permissions gives EACCES to
    // an ordinary user.
    EXPECT_EQ(failed.error, ::geteuid() == 0 ? ENOENT : EACCES);
    // A fresh Failure, so values left from the call above cannot satisfy the checks below.
    Failure missingFailed;
    EXPECT_FALSE(addUpFolderFiles(folder.file("missing"), total, missingFailed));
    EXPECT_EQ(missingFailed.key, "IDS_FAILEDFILE");
    EXPECT_EQ(missingFailed.path, folder.file("missing"));
    EXPECT_EQ(missingFailed.error, ENOENT);
}

#ifndef _WIN32
TEST(PartsFolder, FifoAmongTheFilesIsNeverOpened)
{
    // Opening either FIFO below without a writer would block the test for good.
    TempFolder folder;
    ASSERT_TRUE(writeFileBytes(folder.file("a.z01"), Bytes(1000, 1)));
    ASSERT_TRUE(writeFileBytes(folder.file("a.zip"), Bytes(234, 2)));
    // A FIFO whose name is not a part's is passed over by both functions: the check accepts the
    // folder, and the total stays 1000 + 234 = 1234.
    ASSERT_EQ(::mkfifo(folder.file("notes").c_str(), 0644), 0);
    EXPECT_TRUE(checkPartsFolder(folder.path()).refusalKey.empty());
    std::uint64_t total = 0;
    Failure failed;
    EXPECT_TRUE(addUpFolderFiles(folder.path(), total, failed)) << failed.path;
    EXPECT_EQ(total, 1234U);

    // The same kind of file under a part's name cannot be passed over, since the set would then be
    // read without it; the check refuses the folder and names the path.
    ASSERT_EQ(::mkfifo(folder.file("a.z02").c_str(), 0644), 0);
    PartsFolderCheck check = checkPartsFolder(folder.path());
    EXPECT_EQ(check.refusalKey, kMessageNotAFile);
    EXPECT_EQ(check.refusedPath, folder.file("a.z02"));
    // One swapped in after the check is refused by the pre-pass in the same words.
    EXPECT_FALSE(addUpFolderFiles(folder.path(), total, failed));
    EXPECT_EQ(failed.key, kMessageNotAFile);
    EXPECT_EQ(failed.path, folder.file("a.z02"));
}
#endif

} // namespace
