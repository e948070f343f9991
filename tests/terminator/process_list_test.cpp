/*
 * Checks listProcesses, openProcess and terminateProcess against real processes. The fixture saves
 * the sleeper under a chosen file name, starts it and waits for its ready byte; a test then finds
 * its entry by pid in a fresh snapshot and compares it or opens it. Whether a sleeper survived is
 * asked of the sleeper itself, by an echoed byte. The access test needs root, and forks a viewer
 * that drops it and reports back over a pipe, so that the expectations run in the parent.
 */
#include "platform/process_list.h"

#include "tests/terminator/child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returns a copy, so the entry stays usable after the snapshot it came from is gone.
std::optional<ProcessEntry> findProcess(const std::vector<ProcessEntry>& processes, int pid)
{
    for (const ProcessEntry& process : processes) {
        if (process.pid == pid)
            return process;
    }
    return std::nullopt;
}

// A failed listing and a pid that is not listed both come back as nullopt.
std::optional<ProcessEntry> snapshotOf(int pid)
{
    std::optional<std::vector<ProcessEntry>> processes = listProcesses();
    if (!processes)
        return std::nullopt;
    return findProcess(*processes, pid);
}

class ProcessListTest : public ::testing::Test {
protected:
    // Starts the sleeper saved as `name` in a folder of its own and waits until it runs.
    ChildProcess startSleeper(const std::string& name, const std::vector<std::string>& arguments = {},
                              std::optional<Identity> identity = std::nullopt)
    {
        // The counter gives each copy a new folder (0, 1, 2 and so on), so one name can be used
        // repeatedly in a test, as "victim-sleeper" is, without copy_file meeting an existing
        // file.
        std::filesystem::path program =
            copyProgram(sleeperProgram(), m_temp.path() / std::to_string(m_programCount++), name);
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::optional<ChildProcess> child = ChildProcess::start(argv, identity);
        if (!child) {
            // An ASSERT cannot be used here, because it returns without a value; this records the
            // failure and lets the function hand back an empty child.
            ADD_FAILURE() << "cannot start " << program;
            return {};
        }
        EXPECT_TRUE(child->waitReady()) << name << " did not start";
        return std::move(*child);
    }

    TempFolder m_temp;
    int m_programCount = 0;
};

struct NamingCase {
    const char* name;
    const char* fileName;
    // Name the process gives itself after the start (PR_SET_NAME), or none.
    const char* comm;
    // The executable file is deleted while the process runs.
    bool deleteFile;
    const char* expectedImageName;
};

// SCOPED_TRACE prints the row through this, so a failure in the loop tells which case it belongs
// to.
std::ostream& operator<<(std::ostream& out, const NamingCase& row)
{
    return out << row.name << " (file \"" << row.fileName << "\")";
}

// The rows separate the executable's file name from sources that resemble it. A comm holds 15
// characters, so the 31 of "a-file-name-longer-than-fifteen" would be cut to "a-file-name-lon".
// Linux adds " (deleted)" to the link of a removed executable, which must be dropped for
// "deleted-sleeper" but kept for the file really called "kept (deleted)".
const NamingCase kNamingCases[] = {
    {"plain file name", "plain-sleeper", nullptr, false, "plain-sleeper"},
    {"comm renamed to another program's name", "renamed-sleeper", "zolvex", false, "renamed-sleeper"},
    {"comm with spaces and parentheses", "odd-comm", "a) b (c) 1", false, "odd-comm"},
    {"file name with spaces and parentheses", "odd name (1)", nullptr, false, "odd name (1)"},
    {"longer than a comm holds", "a-file-name-longer-than-fifteen", nullptr, false,
     "a-file-name-longer-than-fifteen"},
    {"executable deleted while running", "deleted-sleeper", nullptr, true, "deleted-sleeper"},
    {"file really named like a deleted one", "kept (deleted)", nullptr, false, "kept (deleted)"},
};

TEST_F(ProcessListTest, NamesEachProcessByItsExecutableFile)
{
    // Started before all the rows, so its start time is a lower bound for theirs.
    ChildProcess reference = startSleeper("reference-sleeper");
    std::optional<ProcessEntry> referenceEntry = snapshotOf(reference.pid());
    ASSERT_TRUE(referenceEntry);
    EXPECT_EQ(referenceEntry->imageName, "reference-sleeper");
    ASSERT_NE(referenceEntry->startTime, 0u);

    for (const NamingCase& row : kNamingCases) {
        SCOPED_TRACE(row);
        std::vector<std::string> arguments;
        if (row.comm != nullptr)
            arguments = {"--comm", row.comm};
        // Read before startSleeper raises the counter: the reference took folder 0, so the first
        // row gets 1. Computed afterwards, the path would name a folder not yet made, and remove
        // would delete nothing without an error.
        std::filesystem::path folder = m_temp.path() / std::to_string(m_programCount);
        ChildProcess child = startSleeper(row.fileName, arguments);
        if (row.deleteFile)
            std::filesystem::remove(folder / row.fileName);

        std::optional<ProcessEntry> entry = snapshotOf(child.pid());
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->imageName, row.expectedImageName);
        // Started within moments of the reference: a start time read from the wrong field of the status
        // line (a comm with spaces shifts them) would be far off or zero. 60 s at 100 ticks a second is
        // ample for a loaded machine.
        EXPECT_LT(entry->startTime - referenceEntry->startTime, 6000u);
        EXPECT_GE(entry->startTime, referenceEntry->startTime);
    }
}

TEST_F(ProcessListTest, ListsTheCallerInPidOrder)
{
    std::optional<std::vector<ProcessEntry>> processes = listProcesses();
    ASSERT_TRUE(processes);
    std::optional<ProcessEntry> self = findProcess(*processes, static_cast<int>(::getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->imageName, "zolvex_terminator_tests");
    // The strict comparison also rejects a pid that is listed twice.
    for (std::size_t i = 1; i < processes->size(); ++i)
        EXPECT_LT((*processes)[i - 1].pid, (*processes)[i].pid);
}

TEST_F(ProcessListTest, TerminatesAnOpenProcess)
{
    for (ProcessAccess access : {ProcessAccess::All, ProcessAccess::Terminate}) {
        SCOPED_TRACE(access == ProcessAccess::All ? "all access" : "terminate access");
        ChildProcess child = startSleeper("victim-sleeper");
        std::optional<ProcessEntry> entry = snapshotOf(child.pid());
        ASSERT_TRUE(entry);
        ProcessHandle handle = openProcess(*entry, access);
        ASSERT_TRUE(handle.isOpen()) << std::strerror(handle.error());
        EXPECT_EQ(handle.pid(), child.pid());
        EXPECT_TRUE(terminateProcess(handle));
        // Reaping must come before the ESRCH checks below, since an ended child keeps its pid
        // until its parent has waited for it.
        std::optional<int> status = child.waitExit();
        ASSERT_TRUE(status) << "still running after termination";
        EXPECT_TRUE(killedBySigkill(*status));

        // The process is gone and reaped: its handle can no longer end anything, and a new open fails.
        EXPECT_FALSE(terminateProcess(handle));
        EXPECT_EQ(handle.error(), ESRCH);
        ProcessHandle reopened = openProcess(*entry, access);
        EXPECT_FALSE(reopened.isOpen());
        EXPECT_EQ(reopened.error(), ESRCH);
    }
}

TEST_F(ProcessListTest, RefusesAnEntryWhosePidNowNamesAnotherProcess)
{
    ChildProcess child = startSleeper("later-sleeper");
    std::optional<ProcessEntry> entry = snapshotOf(child.pid());
    ASSERT_TRUE(entry);
    // Same pid, another start time: what a snapshot holds when its process ended and the pid was given
    // to a new one before the open.
    ProcessEntry stale = *entry;
    // One tick is the smallest difference, so the start time has to match exactly. The pid itself
    // is alive, and a check of the pid alone would open the sleeper.
    stale.startTime -= 1;
    ProcessHandle handle = openProcess(stale, ProcessAccess::Terminate);
    EXPECT_FALSE(handle.isOpen());
    EXPECT_EQ(handle.error(), ESRCH);
    EXPECT_FALSE(terminateProcess(handle));
    EXPECT_TRUE(child.answers()) << "the later process was ended";
}

// What an unprivileged user sees and may do, worked out in a child that gives up root.
struct UnprivilegedView {
    // Flags, numbers and fixed arrays only, because the struct crosses the pipe as raw bytes; a
    // std::string would bring a pointer that means nothing in the parent.
    bool listed = false;
    // Zero-filled, and given at most 63 characters, so the text is always terminated.
    char otherUserImageName[64] = {};
    bool otherUserAll = false;
    int otherUserAllError = 0;
    bool otherUserTerminate = false;
    int otherUserTerminateError = 0;
    bool realOnlyAll = false;
    bool realOnlyTerminate = false;
    char ownImageName[64] = {};
    bool ownAll = false;
};

TEST_F(ProcessListTest, AccessFollowsWhatTheUserMaySignal)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start processes of other users";
    ChildProcess otherUser = startSleeper("nobody-sleeper", {}, userIdentity(kNobodyUid));
    // Real user ours, effective user another: ours to signal, not ours to inspect.
    ChildProcess realOnly = startSleeper("set-id-sleeper", {}, Identity{kUnprivilegedUid, kNobodyUid});
    ChildProcess own = startSleeper("own-sleeper", {}, userIdentity(kUnprivilegedUid));
    // Taken while still root, so the viewer has complete entries to open whatever its own listing
    // shows.
    std::optional<ProcessEntry> otherEntry = snapshotOf(otherUser.pid());
    std::optional<ProcessEntry> realOnlyEntry = snapshotOf(realOnly.pid());
    ASSERT_TRUE(otherEntry && realOnlyEntry);
    EXPECT_EQ(otherEntry->imageName, "nobody-sleeper") << "root sees every image name";

    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    // Giving up root cannot be undone, so it happens in a child and the test process keeps its
    // rights. The child leaves through _exit: returning would run the destructors of its copied
    // objects, which kill sleepers and remove the folder.
    pid_t viewer = ::fork();
    ASSERT_GE(viewer, 0);
    if (viewer == 0) {
        UnprivilegedView view;
        // The groups go first, since changing them needs the rights that the last call gives up.
        // Setting the saved ids as well leaves no way back to root.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivilegedUid, kUnprivilegedUid, kUnprivilegedUid) != 0 ||
            ::setresuid(kUnprivilegedUid, kUnprivilegedUid, kUnprivilegedUid) != 0)
            ::_exit(2);
        if (std::optional<std::vector<ProcessEntry>> processes = listProcesses()) {
            view.listed = true;
            // The name stays empty both when the process is not listed and when its entry has no
            // name.
            if (std::optional<ProcessEntry> seen = findProcess(*processes, otherEntry->pid))
                std::strncpy(view.otherUserImageName, seen->imageName.c_str(), 63);
            if (std::optional<ProcessEntry> seen = findProcess(*processes, own.pid())) {
                std::strncpy(view.ownImageName, seen->imageName.c_str(), 63);
                view.ownAll = openProcess(*seen, ProcessAccess::All).isOpen();
            }
        }
        ProcessHandle all = openProcess(*otherEntry, ProcessAccess::All);
        view.otherUserAll = all.isOpen();
        view.otherUserAllError = all.error();
        ProcessHandle terminate = openProcess(*otherEntry, ProcessAccess::Terminate);
        view.otherUserTerminate = terminate.isOpen();
        view.otherUserTerminateError = terminate.error();
        view.realOnlyAll = openProcess(*realOnlyEntry, ProcessAccess::All).isOpen();
        view.realOnlyTerminate = openProcess(*realOnlyEntry, ProcessAccess::Terminate).isOpen();
        bool written = ::write(results[1], &view, sizeof view) == static_cast<ssize_t>(sizeof view);
        ::_exit(written ? 0 : 3);
    }
    ::close(results[1]);
    // With our write end closed, a viewer that dies early hangs up the pipe: poll returns at once,
    // read gives 0, and the test does not sit out its 10 seconds.
    UnprivilegedView view;
    pollfd request{results[0], POLLIN, 0};
    bool answered = ::poll(&request, 1, 10000) == 1 &&
                    ::read(results[0], &view, sizeof view) == static_cast<ssize_t>(sizeof view);
    ::close(results[0]);
    // Without this, the waitpid below could block on a viewer that hangs.
    if (!answered)
        ::kill(viewer, SIGKILL);
    int status = 0;
    ::waitpid(viewer, &status, 0);
    // The raw status tells the cause: exit code 2 (ids not changed) shows as 512, and 3 (result
    // not written) as 768.
    ASSERT_TRUE(answered) << "the unprivileged viewer gave no answer, wait status " << status;

    EXPECT_TRUE(view.listed);
    EXPECT_STREQ(view.otherUserImageName, "") << "another user's executable is not ours to read";
    EXPECT_FALSE(view.otherUserAll);
    EXPECT_EQ(view.otherUserAllError, EPERM);
    EXPECT_FALSE(view.otherUserTerminate);
    EXPECT_EQ(view.otherUserTerminateError, EPERM);
    // A signal is allowed when the sender's id equals the target's real or saved one. Here the
    // real id is 47813, the viewer's own, while "nobody-sleeper" has 65534 in both. Inspecting
    // also demands the effective id, which is 65534 here.
    EXPECT_FALSE(view.realOnlyAll);
    EXPECT_TRUE(view.realOnlyTerminate);
    EXPECT_STREQ(view.ownImageName, "own-sleeper");
    EXPECT_TRUE(view.ownAll);
    // Opening alone must not harm a process, even where the open succeeded.
    EXPECT_TRUE(otherUser.answers());
    EXPECT_TRUE(realOnly.answers());
}

} // namespace
