// cmake --install as a user or a package runs it: the program folder, the launchers and the desktop
// files laid out under a fresh prefix, then the installed programs started from another working folder
// (one holding a decoy Lang/) to show that they find their own files. The wizard runs offscreen; which
// files it opens is watched with inotify, so nothing of the shell is changed for the test.

#include "platform/language_catalog.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef ZOLVEX_WITH_WIZARD
constexpr bool kWizardBuilt = true;
#else
constexpr bool kWizardBuilt = false;
#endif

#define REQUIRE_WIZARD()                                                                                     \
    do {                                                                                                     \
        if (!kWizardBuilt)                                                                                   \
            GTEST_SKIP() << "this build has no wizard (configured with -DZOLVEX_BUILD_GUI=OFF)";             \
    } while (false)

// The user the wizard is run as to meet a program folder it cannot write (tests run as root).
constexpr uid_t kNobody = 65534;
constexpr auto kStartLimit = 30s;

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// One install for the whole suite: installing takes a few seconds and the tests only read the tree
// (settings files they make are removed by the test that makes them).
class InstallTree : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_prefix = std::make_unique<TempFolder>();
        // Readable for the user nobody, as an install under /usr is.
        fs::permissions(s_prefix->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec);
        s_install = runTool({ZOLVEX_CMAKE_COMMAND, "--install", ZOLVEX_BUILD_ROOT, "--prefix", s_prefix->path()});
    }
    static void TearDownTestSuite() { s_prefix.reset(); }

    void SetUp() override { ASSERT_TRUE(s_install.ok()) << s_install.output; }

    static std::string prefix(const std::string& path) { return s_prefix->path() + "/" + path; }
    static std::string programFolder() { return prefix("lib/zolvex"); }

    static inline std::unique_ptr<TempFolder> s_prefix;
    static inline ToolResult s_install;
};

TEST_F(InstallTree, LaysOutTheProgramFolderLaunchersAndDesktopFiles)
{
    struct Expected {
        const char* path;
        bool executable;
        bool wizard = false;  // installed only with the wizard
    };
    const Expected files[] = {
        {"lib/zolvex/zolvex", true, true}, {"lib/zolvex/zolvex-cli", true}, {"lib/zolvex/haltzen", true},
        {"lib/zolvex/Lang/English.INI", false}, {"lib/zolvex/Lang/French.INI", false},
        {"lib/zolvex/Lang/German.INI", false}, {"lib/zolvex/Lang/Italian.INI", false},
        {"lib/zolvex/Lang/Spanish.INI", false}, {"lib/zolvex/Tips.Txt", false},
        {"lib/zolvex/Tips.French.Txt", false}, {"lib/zolvex/Tips.German.Txt", false},
        {"lib/zolvex/Tips.Italian.Txt", false}, {"lib/zolvex/Tips.Spanish.Txt", false},
        {"lib/zolvex/docs/help.html", false}, {"lib/zolvex/docs/faq.html", false},
        {"lib/zolvex/docs/support.html", false}, {"bin/zolvex", true, true}, {"bin/zolvex-cli", true},
        {"share/applications/zolvex.desktop", false, true}, {"share/mime/packages/zolvex.xml", false, true},
    };
    for (const Expected& file : files) {
        SCOPED_TRACE(file.path);
        std::string path = prefix(file.path);
        if (file.wizard && !kWizardBuilt) {
            // Nothing may lead the desktop or a terminal to a wizard that is not there.
            EXPECT_FALSE(fs::exists(path));
            continue;
        }
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(::access(path.c_str(), X_OK) == 0, file.executable);
    }
    if (!kWizardBuilt) {
        EXPECT_FALSE(fs::exists(prefix("share"))) << "desktop files installed without the wizard";
        return;
    }
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        std::string icon = prefix("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size)
            + "/apps/zolvex.png");
        SCOPED_TRACE(icon);
        ASSERT_TRUE(fs::is_regular_file(icon));
        // The PNG's own header gives its size: IHDR width and height, big-endian, at bytes 16 and 20.
        std::string png = fileText(icon);
        ASSERT_GE(png.size(), 24u);
        auto be32 = [&](std::size_t at) {
            return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16)
                | (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
        };
        EXPECT_EQ(png.substr(1, 3), "PNG");
        EXPECT_EQ(be32(16), std::uint32_t(size));
        EXPECT_EQ(be32(20), std::uint32_t(size));
    }

    std::map<std::string, std::string> entry;
    std::istringstream lines(fileText(prefix("share/applications/zolvex.desktop")));
    for (std::string line; std::getline(lines, line);) {
        if (std::size_t equals = line.find('='); equals != std::string::npos)
            entry[line.substr(0, equals)] = line.substr(equals + 1);
    }
    EXPECT_EQ(entry["Type"], "Application");
    // The file manager hands the file over as one argument; the launcher is named by its full path.
    EXPECT_EQ(entry["Exec"], prefix("bin/zolvex") + " %f");
    EXPECT_EQ(entry["Icon"], "zolvex");
    EXPECT_NE(entry["MimeType"].find("application/zip;"), std::string::npos) << entry["MimeType"];
    // The menu's words in each language the wizard speaks.
    for (const char* key : {"GenericName", "Comment"})
        for (const char* language : {"fr", "de", "it", "es"})
            EXPECT_FALSE(entry[std::string(key) + "[" + language + "]"].empty()) << key << "[" << language << "]";
    if (toolAvailable("desktop-file-validate")) {
        ToolResult valid = runTool({"desktop-file-validate", prefix("share/applications/zolvex.desktop")});
        EXPECT_TRUE(valid.ok()) << valid.output;
    }
    // The desktop's cache of "Open with" offers the wizard for ZIP archives.
    if (toolAvailable("update-desktop-database")) {
        std::string cache = fileText(prefix("share/applications/mimeinfo.cache"));
        EXPECT_NE(cache.find("application/zip=zolvex.desktop;"), std::string::npos) << cache;
    }
    // With the MIME database rebuilt for the prefix, ".zipx" is a ZIP archive that "Open with" offers
    // the wizard for.
    if (toolAvailable("update-mime-database")) {
        std::string globs = fileText(prefix("share/mime/globs2"));
        EXPECT_NE(globs.find(":application/zip:*.zipx"), std::string::npos) << globs;
    }
}

TEST_F(InstallTree, CliFromAnotherFolderReadsItsOwnLanguageFile)
{
    TempFolder elsewhere;
    fs::create_directory(elsewhere.file("Lang"));
    writeText(elsewhere.file("Lang/English.INI"), "[Zelmaro]\nIDS_WORD9=decoy text from the working folder\n");
    writeText(elsewhere.file("tiny.zip"), "PK\x03\x04 far too short");
    ToolOptions options;
    options.workingFolder = elsewhere.path();
    ToolResult refused = runTool({prefix("bin/zolvex-cli"), "tiny.zip", "."}, options);
    EXPECT_EQ(refused.exitCode, 1);
    std::string wanted = LanguageCatalog(programFolder() + "/Lang/English.INI").text("IDS_WORD9", 1000);
    ASSERT_FALSE(wanted.empty());
    EXPECT_NE(refused.output.find(wanted), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find("decoy"), std::string::npos) << refused.output;

    // A relative source and destination mean the working folder, as they do for any command.
    REQUIRE_TOOL("zip");
    writeText(elsewhere.file("a.txt"), "hello\n");
    ASSERT_TRUE(runTool({"zip", "-q", "good.zip", "a.txt"}, options).ok());
    fs::create_directory(elsewhere.file("out"));
    ToolResult repaired = runTool({prefix("bin/zolvex-cli"), "good.zip", "out"}, options);
    EXPECT_EQ(repaired.exitCode, 0) << repaired.output;
    EXPECT_TRUE(unzipTest(elsewhere.file("out/good_fixed.zip")).ok());
}

// The files a running program opens in a set of folders, by name, from inotify.
class OpenWatch {
public:
    explicit OpenWatch(const std::vector<std::string>& folders) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const std::string& folder : folders)
            m_folders[::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_MOVED_TO | IN_CLOSE_WRITE)] = folder;
    }
    ~OpenWatch() { ::close(m_fd); }

    // Waits until `path` was opened (or renamed into place, the way the settings are written).
    bool waitFor(const std::string& path, std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_seen.count(path) == 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) > 0)
                drain();
        }
        return true;
    }
    bool seen(const std::string& path)
    {
        drain();
        return m_seen.count(path) != 0;
    }

private:
    int m_fd;
    std::map<int, std::string> m_folders;
    std::set<std::string> m_seen;

    void drain()
    {
        alignas(inotify_event) char buffer[8192];
        ssize_t got;
        while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len > 0)
                    m_seen.insert(m_folders[event->wd] + "/" + event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
    }
};

// The installed wizard started by its launcher, offscreen, in `workingFolder`, with its own runtime
// and configuration folders; killed when the object goes.
class Wizard {
public:
    Wizard(const std::string& launcher, const std::vector<std::string>& arguments, const std::string& workingFolder,
        const std::string& runtimeFolder, const std::string& configFolder, std::optional<uid_t> user = std::nullopt)
    {
        std::vector<std::string> argv{launcher};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            if (!std::getenv("ZOLVEX_TEST_WIZARD_STDERR"))
                ::dup2(null, 2);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", configFolder.c_str(), 1);
            ::setenv("HOME", configFolder.c_str(), 1);
            if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0))
                ::_exit(125);
            if (::chdir(workingFolder.c_str()) != 0)
                ::_exit(126);
            std::vector<char*> args;
            for (std::string& argument : argv)
                args.push_back(argument.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Wizard()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // Still running: it did not refuse to start.
    bool running() { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
};

// A private folder (mode 0700) for `user`, as a runtime folder must be.
void makePrivateFolder(const std::string& path, uid_t user)
{
    fs::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), user, user), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
}

TEST_F(InstallTree, WizardFromAnotherFolderFindsItsLanguageFileTipsAndSettings)
{
    REQUIRE_WIZARD();
    TempFolder elsewhere;
    fs::create_directory(elsewhere.file("Lang"));
    writeText(elsewhere.file("Lang/English.INI"), "[Zelmaro]\nIDS_CTEXT1=decoy\n");
    makePrivateFolder(elsewhere.file("runtime"), ::geteuid());
    std::string settings = programFolder() + "/settings.ini";
    fs::remove(settings);

    OpenWatch watch({programFolder(), programFolder() + "/Lang", elsewhere.path(), elsewhere.file("Lang")});
    Wizard wizard(prefix("bin/zolvex"), {}, elsewhere.path(), elsewhere.file("runtime"), elsewhere.file("config"));
    EXPECT_TRUE(watch.waitFor(programFolder() + "/Lang/English.INI", kStartLimit));
    // The select page was made: it picked a tip from the program folder's Tips.Txt and stored the next.
    EXPECT_TRUE(watch.waitFor(programFolder() + "/Tips.Txt", kStartLimit));
    EXPECT_TRUE(watch.waitFor(settings, kStartLimit));
    EXPECT_TRUE(wizard.running());
    EXPECT_NE(fileText(settings).find("IDS_TIPS="), std::string::npos) << fileText(settings);
    EXPECT_FALSE(watch.seen(elsewhere.file("Lang/English.INI")));
    EXPECT_FALSE(fs::exists(elsewhere.file("config/zolvex")));
    fs::remove(settings);
}

TEST_F(InstallTree, WizardOfAnotherUserKeepsItsSettingsInTheConfigurationFolder)
{
    REQUIRE_WIZARD();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the wizard as a user who cannot write the program folder";
    TempFolder elsewhere;
    fs::permissions(elsewhere.path(), fs::perms::all);
    makePrivateFolder(elsewhere.file("runtime"), kNobody);
    makePrivateFolder(elsewhere.file("config"), kNobody);
    makePrivateFolder(elsewhere.file("config/zolvex"), kNobody);
    // German stored in the user's settings: they are read before the program folder's.
    std::string userSettings = elsewhere.file("config/zolvex/settings.ini");
    writeText(userSettings, "[Zelmaro]\nIDS_LANGUAGE=2\n");
    ASSERT_EQ(::chown(userSettings.c_str(), kNobody, kNobody), 0);
    std::string settings = programFolder() + "/settings.ini";
    fs::remove(settings);

    OpenWatch watch({programFolder(), programFolder() + "/Lang", elsewhere.file("config/zolvex")});
    Wizard wizard(prefix("bin/zolvex"), {}, elsewhere.path(), elsewhere.file("runtime"), elsewhere.file("config"),
        kNobody);
    EXPECT_TRUE(watch.waitFor(programFolder() + "/Lang/German.INI", kStartLimit));
    // German has tips of its own.
    EXPECT_TRUE(watch.waitFor(programFolder() + "/Tips.German.Txt", kStartLimit));
    // The next tip is stored in the user's file, beside the language, not in the program folder.
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (fileText(userSettings).find("IDS_TIPS=") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    std::string stored = fileText(userSettings);
    EXPECT_NE(stored.find("IDS_TIPS="), std::string::npos) << stored;
    EXPECT_NE(stored.find("IDS_LANGUAGE=2"), std::string::npos) << stored;
    EXPECT_TRUE(wizard.running());
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_FALSE(watch.seen(programFolder() + "/Lang/English.INI"));
}

TEST_F(InstallTree, WizardOpenedWithAnArchiveStartsOnTheSelectPage)
{
    REQUIRE_WIZARD();
    // What "Open with" from a file manager runs: the desktop entry's Exec with the file's path; from a
    // terminal, a path relative to the folder the launcher was started in.
    TempFolder elsewhere;
    makePrivateFolder(elsewhere.file("runtime"), ::geteuid());
    writeText(elsewhere.file("damaged.zip"), "PK\x03\x04 whatever");
    std::string settings = programFolder() + "/settings.ini";
    fs::remove(settings);

    OpenWatch watch({programFolder(), programFolder() + "/Lang"});
    Wizard wizard(prefix("bin/zolvex"), {"damaged.zip"}, elsewhere.path(), elsewhere.file("runtime"),
        elsewhere.file("config"));
    // The select page was made (it picked a tip and stored the next one).
    EXPECT_TRUE(watch.waitFor(programFolder() + "/Tips.Txt", kStartLimit));
    EXPECT_TRUE(watch.waitFor(settings, kStartLimit));
    EXPECT_TRUE(wizard.running());
    fs::remove(settings);
}

TEST_F(InstallTree, WizardOpenedWithAnotherFileShowsTheFrameWithoutAPage)
{
    REQUIRE_WIZARD();
    TempFolder elsewhere;
    makePrivateFolder(elsewhere.file("runtime"), ::geteuid());
    writeText(elsewhere.file("notes.txt"), "not an archive");
    std::string settings = programFolder() + "/settings.ini";
    fs::remove(settings);

    OpenWatch watch({programFolder(), programFolder() + "/Lang"});
    Wizard wizard(prefix("bin/zolvex"), {elsewhere.file("notes.txt")}, elsewhere.path(), elsewhere.file("runtime"),
        elsewhere.file("config"));
    // The frame draws its two lines from the language file; no page means no tip and nothing stored.
    EXPECT_TRUE(watch.waitFor(programFolder() + "/Lang/English.INI", kStartLimit));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(wizard.running());
    EXPECT_FALSE(watch.seen(programFolder() + "/Tips.Txt"));
    EXPECT_FALSE(fs::exists(settings));
}

} // namespace
