// The Windows layer of platform/, where it differs from POSIX: UTF-16 names, binary files, 64-bit
// offsets, positioned writes, mandatory byte-range locks, replacing settings files, the named mutex.
// Windows builds only (run under Wine by tools/test-windows.sh).
#include "platform/disk_space.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/program_folder.h"
#include "platform/single_instance.h"
#include "platform/user_folders.h"
#include "tests/platform/platform_test_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Bytes a text-mode file would change or stop at: CR LF, a lone LF, Ctrl-Z, a zero byte.
const std::string kAwkwardBytes = std::string("PK\x03\x04\r\n\n\x1A", 8) + std::string("\0tail\x1A", 6);

TEST(WindowsFile, UnicodeNamesOpenAndEveryByteComesBackUnchanged)
{
    PlatformTestFolder folder;
    std::string path = joinPath(folder.path(), "日本.zip");
    File created = createExclusive(path);
    ASSERT_TRUE(created.isOpen()) << created.error();
    ASSERT_TRUE(created.writeAll(kAwkwardBytes.data(), kAwkwardBytes.size()));
    ASSERT_TRUE(created.close());

    File opened = openForReading(path);
    ASSERT_TRUE(opened.isOpen()) << opened.error();
    EXPECT_EQ(opened.size(), kAwkwardBytes.size());
    std::string back(kAwkwardBytes.size() + 10, '?');
    EXPECT_EQ(opened.readAt(0, back.data(), back.size()), kAwkwardBytes.size());
    back.resize(kAwkwardBytes.size());
    EXPECT_EQ(back, kAwkwardBytes);

    auto listing = listFolder(folder.path());
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ((*listing)[0].name, "日本.zip");
}

TEST(WindowsFile, ExclusiveCreateRefusesEveryExistingName)
{
    PlatformTestFolder folder;
    std::string existing = folder.write("x_fixed.zip", "keep");
    File again = createExclusive(existing);
    EXPECT_FALSE(again.isOpen());
    EXPECT_EQ(again.error(), EEXIST);
    EXPECT_EQ(PlatformTestFolder::read(existing), "keep");

    EXPECT_FALSE(createExclusive(folder.path()).isOpen());
    File folderRead = openForReading(folder.path());
    EXPECT_FALSE(folderRead.isOpen());
    EXPECT_EQ(folderRead.error(), EISDIR);
    File missing = openForReading(folder.path("missing.zip"));
    EXPECT_EQ(missing.error(), ENOENT);
}

// Reserved names and the device namespace are devices, known as such before anything opens them (a
// serial port or a pipe would be acted on); a file named through the device namespace is still a file.
TEST(WindowsFile, DevicesAreNoFilesAndAreNotOpened)
{
    PlatformTestFolder folder;
    for (const char* device : {"NUL", "COM1", "con", "\\\\.\\pipe\\zolvex-test-none"}) {
        SCOPED_TRACE(device);
        EXPECT_EQ(pathKind(device), PathKind::Other);
        File opened = openForReading(device);
        EXPECT_FALSE(opened.isOpen());
        EXPECT_EQ(opened.error(), EINVAL);
    }
    const std::string path = folder.write("photos.zip", "PK");
    EXPECT_EQ(pathKind("\\\\.\\" + path), PathKind::File);
    EXPECT_TRUE(openForReading("\\\\.\\" + path).isOpen());
}

TEST(WindowsFile, OffsetsPastFourGibibytesAndPositionedWritesKeepThePosition)
{
    PlatformTestFolder folder;
    std::string path = folder.path("big.zip");
    File file = createExclusive(path);
    ASSERT_TRUE(file.isOpen());
    // Sparse on the file systems Wine runs on and on NTFS only when asked; 5 GiB stays cheap either way
    // on Wine, and a real Windows writes zeros quickly enough for a test run.
    constexpr std::uint64_t kFar = 5ull << 30;
    ASSERT_TRUE(file.writeAll("head", 4));
    ASSERT_TRUE(file.writeAllAt(kFar, "far", 3));
    // The positioned write must not have moved the position: this lands right after "head".
    ASSERT_TRUE(file.writeAll("next", 4));
    EXPECT_EQ(file.size(), kFar + 3);
    char buffer[8] = {};
    EXPECT_EQ(file.readAt(kFar, buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "far");
    EXPECT_EQ(file.readAt(0, buffer, 8), 8u);
    EXPECT_EQ(std::string(buffer, 8), "headnext");
    ASSERT_TRUE(file.truncate(6));
    EXPECT_EQ(file.size(), 6u);
    EXPECT_EQ(file.readAt(kFar, buffer, sizeof buffer), 0u);
    EXPECT_EQ(file.error(), 0) << "reading at the end is no error";
}

TEST(WindowsFile, AByteRangeLockShutsOutOtherHandles)
{
    PlatformTestFolder folder;
    std::string path = folder.path("locked.zip");
    File writer = createExclusive(path);
    ASSERT_TRUE(writer.writeAll("0123456789", 10));
    ASSERT_TRUE(writer.lockRange(2, 4));
    File other = openForReading(path);
    ASSERT_TRUE(other.isOpen());
    EXPECT_FALSE(other.lockRange(0, 10));
    EXPECT_EQ(other.error(), EAGAIN);
    ASSERT_TRUE(writer.unlockRange(2, 4));
    EXPECT_TRUE(other.lockRange(0, 10));
}

TEST(WindowsFile, FolderQuestionsWithoutAccessChecks)
{
    PlatformTestFolder folder;
    EXPECT_TRUE(folderWritable(folder.path()));
    auto listing = listFolder(folder.path());
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->empty()) << "the probe file is gone";
    EXPECT_FALSE(folderWritable(folder.path("missing")));
    EXPECT_EQ(pathKind(folder.path()), PathKind::Folder);
    EXPECT_EQ(pathKind(folder.write("a.zip", "a")), PathKind::File);
    EXPECT_TRUE(removeFile(folder.path("a.zip")));
    EXPECT_TRUE(removeFile(folder.path("a.zip"))) << "a missing file is no error";
    EXPECT_FALSE(pathExists(folder.path("a.zip")));

    std::optional<std::uint64_t> free = freeDiskBytes(folder.path());
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
    EXPECT_EQ(freeDiskBytes(folder.write("b.zip", "b")).has_value(), true);
    EXPECT_FALSE(freeDiskBytes(folder.path("missing\\deeper")));
}

TEST(WindowsProfile, ASecondWriteReplacesTheFileAndKeepsTheRest)
{
    PlatformTestFolder folder;
    // rename() of the Windows runtime does not replace an existing file: every write after the first
    // failed before settings went through ReplaceFileW.
    std::string settings = joinPath(folder.path(), "settings.ini");
    ASSERT_TRUE(writeProfileString(settings, "Zelmaro", "IDS_LANGUAGE", "1"));
    ASSERT_TRUE(writeProfileString(settings, "Zelmaro", "Other", "kept"));
    ASSERT_TRUE(writeProfileString(settings, "Zelmaro", "IDS_LANGUAGE", "3"));
    EXPECT_EQ(readProfileString(settings, "Zelmaro", "IDS_LANGUAGE", 100), "3");
    EXPECT_EQ(readProfileString(settings, "zelmaro", "other", 100), "kept");
    auto listing = listFolder(folder.path());
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->size(), 1u) << "no temporary file is left";
}

TEST(WindowsSingleInstance, TheNamedMutexAdmitsOneHolder)
{
    const std::string name = "GLOBAL-TARVEL-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    SingleInstanceLock first;
    ASSERT_EQ(first.acquire(name), SingleInstanceResult::Acquired);
    SingleInstanceLock second;
    EXPECT_EQ(second.acquire(name), SingleInstanceResult::AlreadyRunning);
    first.release();
    EXPECT_EQ(second.acquire(name), SingleInstanceResult::Acquired);
}

TEST(WindowsProgramFolder, IsTheFolderOfTheRunningProgram)
{
    std::optional<std::string> folder = programFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(pathKind(*folder), PathKind::Folder);
    EXPECT_NE(pathRootLength(*folder), 0u) << *folder;
    EXPECT_EQ(pathKind(joinPath(*folder, "zolvex_platform_tests.exe")), PathKind::File) << *folder;
}

TEST(WindowsTemporaryFolder, IsAnAbsoluteFolderWithoutTrailingSeparator)
{
    const std::string folder = systemTemporaryFolder();
    EXPECT_EQ(pathKind(folder), PathKind::Folder) << folder;
    EXPECT_GE(pathRootLength(folder), 2u) << folder;
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.size() <= 3 || (folder.back() != '\\' && folder.back() != '/')) << folder;
}

} // namespace
