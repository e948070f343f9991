/*
 * Checks SingleInstanceLock, which lets one process at a time hold a name through a lock file in
 * the runtime folder. Asking again while holding the lock succeeds, so the rival has to be another
 * process: resultInAnotherProcess forks a child that asks once and answers by exit code, and
 * Holder keeps a child that holds the lock until killed. The fixture points XDG_RUNTIME_DIR at a
 * folder of its own before any child starts, so parent and children look in the same place.
 */
#include "platform/single_instance.h"

#include "tests/platform/child_holder.h"
#include "tests/platform/platform_test_folder.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The exit status of `pid`, waited for at most `timeout`; the child is killed after that.
std::optional<int> exitCodeOf(pid_t pid, std::chrono::seconds timeout = 10s)
{
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
        int status = 0;
        // A child ended by a signal gives nullopt, just like one that ran out of time, so callers
        // see a number only after a normal exit.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// What another process gets when it asks for the lock `name`, as its exit code.
std::optional<SingleInstanceResult> resultInAnotherProcess(const std::string& name)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        // The result travels as an exit status, which carries 8 bits, so the enum's values must
        // stay within 0 to 255. _exit runs no destructors; whatever the child acquired ends with
        // its process.
        SingleInstanceLock lock;
        ::_exit(static_cast<int>(lock.acquire(name)));
    }
    if (pid < 0)
        return std::nullopt;
    std::optional<int> code = exitCodeOf(pid);
    if (!code)
        return std::nullopt;
    return static_cast<SingleInstanceResult>(*code);
}

// Another process that takes the lock and holds it until it is killed.
class Holder {
public:
    explicit Holder(const std::string& name)
        : m_child([&name] {
              // Static, so that the lock outlives this function: a local one would be destroyed as
              // soon as the answer was returned, and the child would hold nothing.
              static SingleInstanceLock lock;
              return std::to_string(static_cast<int>(lock.acquire(name)));
          })
    {
    }
    std::optional<SingleInstanceResult> result() const
    {
        if (!m_child.answer())
            return std::nullopt;
        return static_cast<SingleInstanceResult>(std::stoi(*m_child.answer()));
    }
    void kill() { m_child.kill(); }

private:
    ChildHolder m_child;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string at once, since a later setenv may invalidate the pointer. If the
        // variable was unset, m_savedRuntime stays empty and TearDown unsets it again.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old)
            m_savedRuntime = old;
        runtime = folder.path("runtime");
        // Mode 0700 matters: a runtime folder open to others is passed over, and the lock file
        // would then be made elsewhere.
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_savedRuntime)
            ::setenv("XDG_RUNTIME_DIR", m_savedRuntime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    PlatformTestFolder folder;
    std::string runtime;
    // A name of our own, so that a wizard running on this machine is neither seen nor disturbed.
    const std::string name = "test-" + std::to_string(::getpid()) + "-GLOBAL-TARVEL";

private:
    std::optional<std::string> m_savedRuntime;
};

TEST_F(SingleInstanceTest, ASecondProcessFindsTheFirstRunning)
{
    SingleInstanceLock lock;
    ASSERT_EQ(lock.acquire(name), SingleInstanceResult::Acquired);
    EXPECT_EQ(lock.path(), runtime + "/" + name + ".lock");
    struct stat st {};
    // lstat looks at the entry itself, so a link to a regular file would not pass as one.
    ASSERT_EQ(::lstat(lock.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(lock.acquire(name), SingleInstanceResult::Acquired) << "asking again while holding it";

    // The child starts with a copy of this process's memory and descriptors, yet its own new lock
    // object must still find the name taken.
    EXPECT_EQ(resultInAnotherProcess(name), SingleInstanceResult::AlreadyRunning);
    lock.release();
    EXPECT_EQ(resultInAnotherProcess(name), SingleInstanceResult::Acquired);
}

TEST_F(SingleInstanceTest, TheDefaultNameIsThePrograms)
{
    // The default name is tried in a child, so this lock is gone once the child exits. The
    // redirected runtime folder keeps it apart from a real instance of the program.
    pid_t pid = ::fork();
    if (pid == 0) {
        SingleInstanceLock lock;
        bool ok = lock.acquire() == SingleInstanceResult::Acquired && lock.path() == runtime + "/GLOBAL-TARVEL.lock";
        ::_exit(ok ? 0 : 1);
    }
    EXPECT_EQ(exitCodeOf(pid), 0);
}

TEST_F(SingleInstanceTest, ALockLeftByADeadProcessDoesNotBlock)
{
    {
        Holder holder(name);
        ASSERT_EQ(holder.result(), SingleInstanceResult::Acquired);
        SingleInstanceLock lock;
        EXPECT_EQ(lock.acquire(name), SingleInstanceResult::AlreadyRunning);
        EXPECT_FALSE(lock.held());
        holder.kill();
        EXPECT_TRUE(std::filesystem::exists(runtime + "/" + name + ".lock")) << "the stale file stays behind";
        // The same object that was refused a moment ago can be used for the next try.
        EXPECT_EQ(lock.acquire(name), SingleInstanceResult::Acquired);
    }
    // A stale file from an earlier start, of any content.
    std::string stale = runtime + "/" + name + "2.lock";
    ASSERT_EQ(PlatformTestFolder::read(folder.write("runtime/" + name + "2.lock", "12345\n")), "12345\n");
    ::chmod(stale.c_str(), 0600);
    SingleInstanceLock lock;
    EXPECT_EQ(lock.acquire(name + "2"), SingleInstanceResult::Acquired);
}

TEST_F(SingleInstanceTest, ALinkInPlaceOfTheLockFileIsRefused)
{
    std::string target = folder.path("elsewhere");
    // The target does not exist, so an open that followed the link would create it. ELOOP is what
    // open reports for a link under O_NOFOLLOW.
    ASSERT_EQ(::symlink(target.c_str(), (runtime + "/" + name + ".lock").c_str()), 0);
    SingleInstanceLock lock;
    EXPECT_EQ(lock.acquire(name), SingleInstanceResult::CannotCreate);
    EXPECT_EQ(lock.error(), ELOOP);
    EXPECT_FALSE(std::filesystem::exists(target)) << "nothing is created through the link";

    ASSERT_EQ(::mkdir((runtime + "/" + name + "2.lock").c_str(), 0700), 0);
    EXPECT_EQ(lock.acquire(name + "2"), SingleInstanceResult::CannotCreate) << "a folder in place of the file";
}

TEST_F(SingleInstanceTest, ARuntimeFolderThatIsNotPrivateIsPassedOver)
{
    struct Row {
        const char* name;
        std::string runtime;
    };
    std::string open = folder.path("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // mkdir's mode is cut down by the umask, so 0777 has to be set with chmod.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    std::string linked = folder.path("linked");
    // The link leads to the private folder the other tests use, so the link itself is the only
    // ground for passing it over.
    ASSERT_EQ(::symlink(runtime.c_str(), linked.c_str()), 0);
    const Row rows[] = {
        {"writable by everyone", open},
        {"a link", linked},
        {"relative", "runtime"},
        {"missing", folder.path("missing")},
    };
    const std::string fallback = "/tmp/zolvex-" + std::to_string(::geteuid());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::setenv("XDG_RUNTIME_DIR", row.runtime.c_str(), 1);
        // Each row gets a new lock object, destroyed at the end of the pass. The fallback folder
        // lies outside the test folder and is not removed with it, which is why the lock file is
        // unlinked by hand.
        SingleInstanceLock lock;
        ASSERT_EQ(lock.acquire(name), SingleInstanceResult::Acquired);
        EXPECT_EQ(lock.path(), fallback + "/" + name + ".lock");
        struct stat st {};
        ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(resultInAnotherProcess(name), SingleInstanceResult::AlreadyRunning);
        ::unlink(lock.path().c_str());
    }
    EXPECT_FALSE(std::filesystem::exists(open + "/" + name + ".lock"));
}

} // namespace
