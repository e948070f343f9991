/*
 * Runs shellOpen, shellExplore and startProgram against small shell scripts and checks what they
 * return, which arguments arrive and whether the started process is reaped. The fixture writes a
 * script into a temporary folder and names it as the opener; the script leaves its arguments,
 * working folder and pid in files there, which the helpers read back. The opener and the verdict
 * wait are settings outside the fixture, so it saves them before each test and restores them
 * after.
 */
#include "platform/shell_open.h"

#include "tests/platform/platform_test_folder.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Replaces the opener by a script that records its arguments, its folder and its pid, then does what
// the test asks: exits with a status, kills itself, or keeps running.
class ShellOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedProgram = shellOpenProgram();
        m_savedWait = shellOpenVerdictWait();
        // Long enough that a script that exits at once is always judged by its status.
        setShellOpenVerdictWait(20s);
    }
    void TearDown() override
    {
        setShellOpenProgram(m_savedProgram);
        setShellOpenVerdictWait(m_savedWait);
    }

    // A script at `name` whose body ends with `tail`; it writes one argument per line to args.txt,
    // its working folder to pwd.txt and its pid to pid.txt (written last, under a temporary name).
    std::string script(const std::string& name, const std::string& tail)
    {
        // "$@" passes each argument whole and printf repeats its format for each, so `a b` stays
        // one line in args.txt. The pid is written to pid.tmp and then renamed, so a reader of
        // pid.txt sees a full number or no file. Since that is the last step before `tail`,
        // args.txt and pwd.txt are complete once pid.txt exists.
        std::string path = folder.write(name, "#!/bin/sh\n"
                                              "out='" + folder.path() + "'\n"
                                              "printf '%s\\n' \"$@\" > \"$out/args.txt\"\n"
                                              "pwd > \"$out/pwd.txt\"\n"
                                              "echo $$ > \"$out/pid.tmp\" && mv \"$out/pid.tmp\" \"$out/pid.txt\"\n"
                                              + tail + "\n");
        EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        return path;
    }
    void useOpener(const std::string& tail) { setShellOpenProgram(script("opener.sh", tail)); }

    std::vector<std::string> recordedArguments() const
    {
        std::vector<std::string> lines;
        std::string all = PlatformTestFolder::read(folder.path("args.txt"));
        std::size_t start = 0;
        // Relies on the newline the script puts after each argument. For "a\nbc\n" the pieces
        // start at 0 and 2, and the loop ends when start reaches the size, 5. An argument with a
        // line feed in it would come back as two.
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            lines.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    // args.txt is the first file the script makes, so its absence shows that the script was not
    // run.
    bool ran() const { return std::filesystem::exists(folder.path("args.txt")); }

    // The script's pid once it has written it; 0 after the timeout.
    pid_t waitForPid() const
    {
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(10ms)) {
            // An empty read counts as "not written yet" and is tried again, which also keeps
            // std::stol from being given an empty text.
            std::string text = PlatformTestFolder::read(folder.path("pid.txt"));
            if (!text.empty())
                return static_cast<pid_t>(std::stol(text));
        }
        return 0;
    }

    PlatformTestFolder folder;

private:
    std::string m_savedProgram;
    std::chrono::milliseconds m_savedWait{};
};

// True once `pid` is gone from the process table, i.e. it ended and was reaped (a zombie stays listed).
bool reapedWithin(pid_t pid, std::chrono::seconds timeout)
{
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
        if (!std::filesystem::exists("/proc/" + std::to_string(pid)))
            return true;
    }
    return false;
}

TEST_F(ShellOpenTest, AUrlIsOneArgumentAndNoShellSeesIt)
{
    useOpener("exit 0");
    // A shell that saw this text would split it at the space, `&` and `;` and run the touch
    // command, leaving the file `pwned` behind. The checks below want the whole text as one
    // argument and no such file.
    const std::string url = "https://example.invalid/a b?q=1&r=$(touch " + folder.path("pwned") + ");`id`";
    EXPECT_EQ(shellOpen(url), kShellSucceeded);
    EXPECT_EQ(recordedArguments(), std::vector<std::string>{url});
    EXPECT_FALSE(std::filesystem::exists(folder.path("pwned")));
}

TEST_F(ShellOpenTest, ALocalFileIsPassedAsAnAbsolutePath)
{
    useOpener("exit 0");
    ::mkdir(folder.path("docs").c_str(), 0755);
    folder.write("docs/zolvex.chm", "help");
    // Passed on as it stands, `-rf` could be read by the opener as an option. Joined to its folder
    // it begins with a slash, so it can only be a path.
    folder.write("docs/-rf", "a name that looks like an option");
    EXPECT_EQ(shellOpen("zolvex.chm", folder.path("docs")), kShellSucceeded);
    EXPECT_EQ(recordedArguments(), std::vector<std::string>{folder.path("docs/zolvex.chm")});
    EXPECT_EQ(shellOpen("-rf", folder.path("docs")), kShellSucceeded);
    // Each run of the script truncates args.txt, so this sees the arguments of the latest call
    // alone.
    EXPECT_EQ(recordedArguments(), std::vector<std::string>{folder.path("docs/-rf")});
    EXPECT_EQ(shellOpen(folder.path("docs/zolvex.chm")), kShellSucceeded);
    EXPECT_EQ(recordedArguments(), std::vector<std::string>{folder.path("docs/zolvex.chm")});
}

TEST_F(ShellOpenTest, AMissingTargetFailsWithoutStartingTheOpener)
{
    // The opener would report success if it were started, so a failure result here has to come
    // from the check of the target; ran() at the end confirms it for all the calls together.
    useOpener("exit 0");
    EXPECT_EQ(shellOpen(folder.path("absent.chm")), kShellFileNotFound);
    EXPECT_EQ(shellOpen("absent.chm", folder.path()), kShellFileNotFound);
    // A missing name in an existing folder gives kShellFileNotFound, while a missing parent folder
    // gives kShellPathNotFound. shellExplore below answers kShellPathNotFound in each of its
    // cases, even for a plain file that exists.
    EXPECT_EQ(shellOpen(folder.path("no/such/folder/help.chm")), kShellPathNotFound);
    EXPECT_EQ(shellOpen(""), kShellFileNotFound);
    EXPECT_EQ(shellExplore(folder.path("absent")), kShellPathNotFound);
    EXPECT_EQ(shellExplore(folder.write("plain.txt", "x")), kShellPathNotFound) << "explore wants a folder";
    EXPECT_EQ(shellExplore(""), kShellPathNotFound);
    EXPECT_FALSE(ran());
}

TEST_F(ShellOpenTest, ExploreHandsTheFolderOver)
{
    useOpener("exit 0");
    ::mkdir(folder.path("Saved files").c_str(), 0755);
    EXPECT_EQ(shellExplore(folder.path("Saved files")), kShellSucceeded);
    EXPECT_EQ(recordedArguments(), std::vector<std::string>{folder.path("Saved files")});
}

TEST_F(ShellOpenTest, TheOpenersFailuresMapOntoShellResults)
{
    struct Row {
        const char* name;
        const char* tail;
        int expected;
    };
    // The results depend on the opener's exit status, which is why SetUp's wait of 20 s matters:
    // each script ends well within it. The last row has no exit status at all, because the script
    // kills itself by signal, and it shares its result with exit 1.
    const Row rows[] = {
        {"success", "exit 0", kShellSucceeded},
        {"file not found", "exit 2", kShellFileNotFound},
        {"no tool for it", "exit 3", kShellNoAssociation},
        {"action failed", "exit 4", kShellNoAssociation},
        {"bad command line", "exit 1", kShellAssociationIncomplete},
        {"killed", "kill -9 $$", kShellAssociationIncomplete},
    };
    folder.write("target.txt", "x");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        useOpener(row.tail);
        EXPECT_EQ(shellOpen(folder.path("target.txt")), row.expected);
        // A URL must map in the same way as a local file, which is looked up on disk first.
        EXPECT_EQ(shellOpen("https://example.invalid/"), row.expected);
    }
}

TEST_F(ShellOpenTest, NoOpenerMeansNoAssociation)
{
    setShellOpenProgram(folder.path("not-installed"));
    EXPECT_EQ(shellOpen("https://example.invalid/"), kShellNoAssociation);
    // The first opener was a full path to nothing; this one is a bare name without a slash. Both
    // must end in the same result.
    setShellOpenProgram("zolvex-no-such-opener-anywhere");
    EXPECT_EQ(shellOpen("https://example.invalid/"), kShellNoAssociation);
}

TEST_F(ShellOpenTest, DoesNotWaitForTheOpenedProgramAndLeavesNoZombie)
{
    // Runs until killed; the file browser it stands for would run for hours.
    useOpener("exec sleep 600");
    // An opener still running after this wait counts as a success. With the 20 s from SetUp the
    // call could be held up for that long.
    setShellOpenVerdictWait(100ms);
    ::mkdir(folder.path("out").c_str(), 0755);
    EXPECT_EQ(shellExplore(folder.path("out")), kShellSucceeded);
    pid_t pid = waitForPid();
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "still running when the request returned";
    // `exec` made sleep take over the shell's pid, so the recorded pid is that of sleep itself.
    // Without it the signal would end the shell and leave sleep running.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The test never waits for this pid itself, so the entry can vanish only if the code under
    // test collects the child.
    EXPECT_TRUE(reapedWithin(pid, 10s)) << "the ended opener must not stay a zombie";
}

TEST_F(ShellOpenTest, AQuickOpenerIsReapedToo)
{
    // Unlike the test above, this opener ends within the verdict wait, so its status is what
    // decides the result. The child must be gone from the process table on this path too.
    useOpener("exit 0");
    folder.write("doc.txt", "x");
    EXPECT_EQ(shellOpen(folder.path("doc.txt")), kShellSucceeded);
    pid_t pid = waitForPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(reapedWithin(pid, 10s));
}

TEST_F(ShellOpenTest, StartProgramRunsItDirectlyWithItsArguments)
{
    ::mkdir(folder.path("program folder").c_str(), 0755);
    // Here the script is the started program itself and not the opener, so it stands under its own
    // name in a folder with a space.
    script("program folder/nimbrel", "exit 0");
    EXPECT_EQ(startProgram("nimbrel", {"/SilentCheck", "/NoIcon", "/NoUpdateSelf", "a b;$(x)"},
                           folder.path("program folder")),
              kShellSucceeded);
    // Wait for the pid before reading the other files: the script writes it last, so both are
    // complete by then.
    pid_t pid = waitForPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(recordedArguments(), (std::vector<std::string>{"/SilentCheck", "/NoIcon", "/NoUpdateSelf", "a b;$(x)"}));
    // The program must run with the given folder as its working folder; the newline comes from the
    // script's pwd.
    EXPECT_EQ(PlatformTestFolder::read(folder.path("pwd.txt")), folder.path("program folder") + "\n");
    EXPECT_TRUE(reapedWithin(pid, 10s));
}

TEST_F(ShellOpenTest, StartProgramFailures)
{
    folder.write("notes.txt", "not a program");
    // The literal is in two parts because E and F are hex digits and would be taken into the \x7F
    // escape. The length is 1 + 14 = 15 bytes. The execute bit set below rules out a permission
    // failure, so the content decides the result.
    std::string noFormat = folder.write("garbage", std::string("\x7F" "ELF-not-really", 15));
    ::chmod(noFormat.c_str(), 0755);
    EXPECT_EQ(startProgram(folder.path("nimbrel"), {}), kShellFileNotFound);
    // The same missing name as above, this time looked up in the folder given as third argument.
    EXPECT_EQ(startProgram("nimbrel", {}, folder.path()), kShellFileNotFound);
    EXPECT_EQ(startProgram(folder.path("gone/nimbrel"), {}), kShellPathNotFound);
    EXPECT_EQ(startProgram(folder.path("notes.txt"), {}), kShellAccessDenied) << "not executable";
    EXPECT_EQ(startProgram(folder.path(), {}), kShellAccessDenied) << "a folder";
    EXPECT_EQ(startProgram(noFormat, {}), kShellBadFormat);
}

TEST(ShellErrorText, GivesTheShellsEnglishTexts)
{
    EXPECT_EQ(shellErrorText(2), "The specified file was not found.");
    EXPECT_EQ(shellErrorText(31), "There is no application associated with the given file name extension. This error "
                                  "will also be returned if you attempt to print a file that is not printable.");
    EXPECT_EQ(shellErrorText(0), "The operating system is out of memory or resources.");
    // Numbers without a text of their own give an empty string, not a general message.
    for (int quiet : {1, 4, 33, 42, -1})
        EXPECT_EQ(shellErrorText(quiet), "") << quiet;
    for (int result : {kShellFileNotFound, kShellPathNotFound, kShellAccessDenied, kShellOutOfMemory, kShellBadFormat,
                       kShellAssociationIncomplete, kShellNoAssociation})
        EXPECT_NE(shellErrorText(result), "") << "every failure we return has a text: " << result;
}

} // namespace
