// haltzen run as a program against sleepers saved under the names it must and must not end.

#include "platform/process_list.h"

#include "tests/terminator/child_process.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Matches the whole name in any letter case: "ZolVex" passes, while "zolvex-cli" fails on its
// length of 10.
bool isZolvexName(const std::string& name)
{
    if (name.size() != 6)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // tolower is undefined for negative values, which a plain char can hold for bytes above
        // 127.
        if (std::tolower(static_cast<unsigned char>(name[i])) != "zolvex"[i])
            return false;
    }
    return true;
}

// Can be moved but not copied, as its ChildProcess owns a pid and pipes.
struct Sleeper {
    std::string label;
    // haltzen must end it.
    bool listed;
    ChildProcess process;
};

class HaltzenTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here also keeps the test body from running, so haltzen is not
    // started.
    void SetUp() override
    {
        // haltzen ends every zolvex it may signal; one that this test did not start must not be among them.
        std::optional<std::vector<ProcessEntry>> processes = listProcesses();
        ASSERT_TRUE(processes);
        for (const ProcessEntry& process : *processes) {
            if (isZolvexName(process.imageName))
                GTEST_SKIP() << "a program named " << process.imageName << " that this test did not start "
                             << "is running (pid " << process.pid << "); haltzen would end it";
        }
    }

    // Starts the sleeper saved as `folder`/`name` (a copy made once per path) and waits until it runs.
    void startSleeper(const std::string& label, bool listed, const std::string& folder, const std::string& name,
                      const std::vector<std::string>& arguments = {},
                      std::optional<Identity> identity = std::nullopt)
    {
        std::filesystem::path program = m_temp.path() / folder / name;
        // Several sleepers may share one file, as the three instances in "one" do; a second copy
        // to the same path would throw.
        if (!std::filesystem::exists(program))
            copyProgram(sleeperProgram(), m_temp.path() / folder, name);
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::optional<ChildProcess> child = ChildProcess::start(argv, identity);
        ASSERT_TRUE(child) << "cannot start " << program;
        ASSERT_TRUE(child->waitReady()) << label << " did not start";
        m_sleepers.push_back({label, listed, std::move(*child)});
    }

    // Running instances of the wizard, and programs that only look like it.
    void startTypicalSleepers()
    {
        // Six of these sleepers are listed and must end; the other four must survive every
        // command.
        for (const char* label : {"first instance", "second instance", "third instance"})
            startSleeper(label, true, "one", "zolvex");
        startSleeper("instance in another folder", true, "two", "zolvex");
        startSleeper("name in other letter case", true, "case", "ZolVex");
        startSleeper("instance whose file was replaced", true, "replaced", "zolvex");
        // Done once the sleeper is ready: the process runs on without its file, and the system
        // then marks its path as deleted.
        std::filesystem::remove(m_temp.path() / "replaced" / "zolvex");
        startSleeper("sibling program", false, "cli", "zolvex-cli");
        startSleeper("Windows image name", false, "exe", "zolvex.exe");
        startSleeper("file named like a replaced instance", false, "mark", "zolvex (deleted)");
        // Only the comm says zolvex here; the executable's file is called decoy.
        startSleeper("program calling itself zolvex", false, "decoy", "decoy", {"--comm", "zolvex"});
    }

    // Does not wait for a ready byte, because haltzen writes none; the caller gets it while it may
    // still be at work.
    std::optional<ChildProcess> startHaltzen(const std::vector<std::string>& arguments,
                                             std::optional<Identity> identity = std::nullopt,
                                             const std::filesystem::path& program = haltzenProgram())
    {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return ChildProcess::start(argv, identity);
    }

    // haltzen ended quietly: exit code 0, nothing written.
    static void expectQuietExit(ChildProcess& haltzen)
    {
        // The exit is awaited before the output is read, so nothing written late is missed. The
        // default 10 seconds must also outlast the pause of a pausing keyword.
        std::optional<int> status = haltzen.waitExit();
        ASSERT_TRUE(status) << "haltzen still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        EXPECT_EQ(haltzen.output(), "");
    }

    static void expectEnded(Sleeper& sleeper)
    {
        SCOPED_TRACE(sleeper.label);
        std::optional<int> status = sleeper.process.waitExit();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(killedBySigkill(*status)) << "wait status " << *status;
    }

    static void expectRunning(Sleeper& sleeper)
    {
        // Ask this only after haltzen has exited; an earlier answer would not rule out a later
        // signal.
        EXPECT_TRUE(sleeper.process.answers()) << sleeper.label << " was ended";
    }

    // Members are destroyed in reverse order, so the sleepers are killed and reaped before the
    // folder with their programs is removed.
    TempFolder m_temp;
    std::vector<Sleeper> m_sleepers;
};

struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    bool ends;
    // Looked at only when `ends` is true.
    bool pauses;
};

// The quotes keep an empty argument visible: {"UKM", ""} prints as haltzen "UKM" "".
std::ostream& operator<<(std::ostream& out, const CommandCase& row)
{
    out << row.name << ": haltzen";
    for (const std::string& argument : row.arguments)
        out << " \"" << argument << "\"";
    return out;
}

class HaltzenCommandTest : public HaltzenTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(HaltzenCommandTest, EndsTheWizardOnlyForAWholeKeyword)
{
    const CommandCase& row = GetParam();
    startTypicalSleepers();
    std::optional<ChildProcess> haltzen = startHaltzen(row.arguments);
    ASSERT_TRUE(haltzen);

    if (row.ends) {
        // Waits for each listed sleeper while haltzen may still be running, which is what lets the
        // pause be observed afterwards.
        for (Sleeper& sleeper : m_sleepers) {
            if (sleeper.listed)
                expectEnded(sleeper);
        }
        // The pause comes after the terminations, not before them.
        if (row.pauses) {
            // running does not reap, so expectQuietExit can still collect the exit status.
            EXPECT_TRUE(haltzen->running()) << "haltzen ended without its pause";
        }
    }
    expectQuietExit(*haltzen);
    // For a rejected command all ten sleepers must answer, the listed ones included.
    for (Sleeper& sleeper : m_sleepers) {
        if (!row.ends || !sleeper.listed)
            expectRunning(sleeper);
    }
}

// Letter case does not matter, but the keyword must be the only argument and stand alone: a slash,
// a longer word or even an empty second argument makes haltzen end nothing.
const CommandCase kCommandCases[] = {
    {"keyword", {"UKM"}, true, false},
    {"keyword in lower case", {"ukm"}, true, false},
    {"keyword in mixed case", {"uKm"}, true, false},
    {"pausing keyword", {"HALTZEN"}, true, true},
    {"pausing keyword in lower case", {"haltzen"}, true, true},
    {"no argument", {}, false, false},
    {"empty argument", {""}, false, false},
    {"keyword behind a slash", {"/UKM"}, false, false},
    {"keyword and a further word", {"UKM", "now"}, false, false},
    {"keyword and a word in one argument", {"UKM now"}, false, false},
    {"keyword and an empty argument", {"UKM", ""}, false, false},
    {"both keywords", {"UKM", "HALTZEN"}, false, false},
    {"keyword inside a longer word", {"UKMX"}, false, false},
};

INSTANTIATE_TEST_SUITE_P(Commands, HaltzenCommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "keyword in lower case" becomes keyword_in_lower_case. Row names
                             // must still differ after this replacement.
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST_F(HaltzenTest, LeavesAnotherUsersInstanceRunning)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process of another user";
    startSleeper("another user's instance", true, "nobody", "zolvex", {}, userIdentity(kNobodyUid));
    startSleeper("the user's own instance", true, "own", "zolvex", {}, userIdentity(kUnprivilegedUid));
    // These references hold only while m_sleepers does not grow, so start no further sleeper
    // below.
    Sleeper& otherUser = m_sleepers[0];
    Sleeper& own = m_sleepers[1];

    std::optional<ChildProcess> haltzen = startHaltzen({"UKM"}, userIdentity(kUnprivilegedUid));
    ASSERT_TRUE(haltzen);
    // An instance that haltzen may not end changes neither its exit code nor its silence.
    expectQuietExit(*haltzen);
    expectEnded(own);
    expectRunning(otherUser);

    // The name did match: with the rights to end it, haltzen does.
    std::optional<ChildProcess> privileged = startHaltzen({"UKM"});
    // This second run, with the test's own root rights, shows that the first spared the sleeper
    // for lack of permission and not because of its name.
    ASSERT_TRUE(privileged);
    expectQuietExit(*privileged);
    expectEnded(otherUser);
}

TEST_F(HaltzenTest, SavedUnderTheWizardsNameItSparesItself)
{
    startSleeper("instance", true, "one", "zolvex");
    std::filesystem::path renamed = copyProgram(haltzenProgram(), m_temp.path() / "self", "zolvex");
    std::optional<ChildProcess> haltzen = startHaltzen({"UKM"}, std::nullopt, renamed);
    ASSERT_TRUE(haltzen);
    // Had haltzen ended itself, the status would report a signal instead of exit code 0.
    expectQuietExit(*haltzen);
    // The other instance must still end, so haltzen did not spare itself by sparing the name.
    expectEnded(m_sleepers[0]);
}

} // namespace
