/*
 * Checks what programFolder() says in the running test binary, and in a copy of that binary
 * started from another folder, directly and through a symbolic link. The copy runs just the first
 * test, which finds the report variable set and writes its folder to a file; the parent waits for
 * the copy to end and compares what the file holds. The first test is thus also the helper of the
 * second, and the filter string in reportedBy must match its name.
 */
#include "platform/program_folder.h"

#include "tests/platform/platform_test_folder.h"

#include <chrono>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// When set, the test below only writes programFolder() to the named file: it is how a copy of this
// test program, started from another folder, tells where it thinks it is.
constexpr const char* kReportVariable = "ZOLVEX_REPORT_PROGRAM_FOLDER";

TEST(ProgramFolder, IsTheFolderOfTheRunningProgram)
{
    std::optional<std::string> folder = programFolder();
    ASSERT_TRUE(folder);
    if (const char* report = std::getenv(kReportVariable)) {
        std::ofstream(report) << *folder;
        return;
    }
    EXPECT_EQ(*folder, std::filesystem::canonical(ZOLVEX_BIN_DIR).string());
    EXPECT_NE(folder->back(), '/');
}

// Runs `program` with the report variable set and returns what it reported.
std::string reportedBy(const std::string& program, const std::string& reportFile)
{
    pid_t pid = ::fork();
    // The variable is set after the fork, so this process's own environment stays unchanged. _exit
    // is reached only if execl fails.
    if (pid == 0) {
        ::setenv(kReportVariable, reportFile.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), "--gtest_filter=ProgramFolder.IsTheFolderOfTheRunningProgram",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
        int status = 0;
        // With WNOHANG a running child gives 0, so the report is read only after its writer has
        // ended.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return PlatformTestFolder::read(reportFile);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return "(timed out)";
}

TEST(ProgramFolder, FollowsTheProgramToAnotherFolderAndThroughLinks)
{
    PlatformTestFolder folder;
    std::string installed = folder.path("Zolvex Prögram ü");
    ASSERT_TRUE(std::filesystem::create_directory(installed));
    std::string copy = installed + "/zolvex_platform_tests";
    std::error_code error;
    // copy_file follows the /proc link and copies the binary itself.
    std::filesystem::copy_file("/proc/self/exe", copy, error);
    ASSERT_FALSE(error) << error.message();
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    EXPECT_EQ(reportedBy(copy, folder.path("direct.txt")), installed);

    ASSERT_TRUE(std::filesystem::create_directory(folder.path("bin")));
    std::string link = folder.path("bin/zolvex");
    std::filesystem::create_symlink(copy, link);
    EXPECT_EQ(reportedBy(link, folder.path("linked.txt")), installed) << "the folder of the real file, not of the link";
}

} // namespace
