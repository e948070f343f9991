#include "platform/disk_space.h"

#include "tests/platform/platform_test_folder.h"

#include <cstdio>
#include <sys/wait.h>

namespace {

// Free and available blocks and the block unit as coreutils' stat reports them for `path`.
struct StatFigures {
    std::uint64_t freeBytes = 0;
    std::uint64_t availableBytes = 0;
};

std::optional<StatFigures> statFigures(const std::string& path)
{
    std::string command = "stat -f -c '%f %a %S' '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    unsigned long long freeBlocks = 0, availableBlocks = 0, unit = 0;
    int fields = std::fscanf(pipe, "%llu %llu %llu", &freeBlocks, &availableBlocks, &unit);
    if (::pclose(pipe) != 0 || fields != 3)
        return std::nullopt;
    return StatFigures{freeBlocks * unit, availableBlocks * unit};
}

TEST(FreeDiskBytes, IsTheTotalFreeFigureOfTheFileSystem)
{
    PlatformTestFolder folder;
    std::string file = folder.write("some.file", "x");
    std::optional<StatFigures> before = statFigures(folder.path());
    if (!before)
        GTEST_SKIP() << "stat -f not available";
    std::optional<std::uint64_t> forFolder = freeDiskBytes(folder.path());
    std::optional<std::uint64_t> forFile = freeDiskBytes(file);
    std::optional<StatFigures> after = statFigures(folder.path());
    ASSERT_TRUE(forFolder && forFile && after);
    // Other programs write meanwhile; the figure must lie between the two readings around it, give or
    // take what they could write in a moment.
    constexpr std::uint64_t kSlack = 256ull << 20;
    std::uint64_t low = std::min(before->freeBytes, after->freeBytes);
    std::uint64_t high = std::max(before->freeBytes, after->freeBytes);
    EXPECT_GE(*forFolder + kSlack, low);
    EXPECT_LE(*forFolder, high + kSlack);
    EXPECT_GE(*forFile + kSlack, low) << "a file's path gives its file system";
    EXPECT_LE(*forFile, high + kSlack);
    // The blocks kept for the administrator count as free: never less than what an ordinary user may use.
    EXPECT_GE(*forFolder + kSlack, after->availableBytes);
}

TEST(FreeDiskBytes, UnknownForAMissingPath)
{
    PlatformTestFolder folder;
    EXPECT_EQ(freeDiskBytes(folder.path("missing/deeper")), std::nullopt);
}

} // namespace
