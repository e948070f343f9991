// zolvex-cli as users run it: the real program beside its Lang/ folder, judged by its exit status, by
// the language file's texts in its messages, by what it leaves on disk and by unzip and Python's
// zipfile on what it writes. Ctrl-C is sent as a real signal, with and without a terminal.

#include "platform/language_catalog.h"
#include "scan/entry_table.h"
#include "tests/support/archive_checks.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 120s;
// The user the program is run as to meet permissions that do not hold for root.
constexpr uid_t kNobody = 65534;

const std::string kProgram = std::string(ZOLVEX_BIN_DIR) + "/zolvex-cli";

// The text the program shows for `key`, read from the language file it reads.
std::string languageText(std::string_view key, std::size_t capacity = 1000)
{
    static const LanguageCatalog catalog(std::string(ZOLVEX_BIN_DIR) + "/Lang/English.INI");
    return catalog.text(key, capacity);
}

struct CliResult {
    int exitCode = -1;  // -1: did not exit normally within the limit
    std::string out;
    std::string err;
};

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A copy of the program and its language files in a folder the user nobody can enter: the build may
// lie in a checkout that other users cannot reach (root's home), where nobody could not start it.
// Made once per test program and removed when it ends.
class ProgramCopyForNobody {
public:
    static const std::string& path()
    {
        static ProgramCopyForNobody copy;
        return copy.m_program;
    }
    ~ProgramCopyForNobody()
    {
        std::error_code error;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, error);
    }

private:
    ProgramCopyForNobody()
    {
        char pattern[] = "/tmp/zolvex-cli-nobody-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        m_folder = pattern;
        namespace fs = std::filesystem;
        std::error_code error;
        fs::copy_file(kProgram, m_folder + "/zolvex-cli", error);
        fs::copy(std::string(ZOLVEX_BIN_DIR) + "/Lang", m_folder + "/Lang", fs::copy_options::recursive, error);
        ::chmod(m_folder.c_str(), 0755);
        ::chmod((m_folder + "/zolvex-cli").c_str(), 0755);
        ::chmod((m_folder + "/Lang").c_str(), 0755);
        for (const auto& file : fs::directory_iterator(m_folder + "/Lang", error))
            ::chmod(file.path().c_str(), 0644);
        m_program = m_folder + "/zolvex-cli";
    }
    std::string m_folder;
    std::string m_program;
};

// The program started with stdin from /dev/null and stdout and stderr into files of `work`; as the user
// nobody when `asNobody` (a test run as root cannot meet permission refusals otherwise).
class CliProcess {
public:
    CliProcess(const std::vector<std::string>& arguments, const std::string& work, bool asNobody = false)
        : m_outPath(work + "/cli.out"), m_errPath(work + "/cli.err")
    {
        std::vector<std::string> argv{asNobody ? ProgramCopyForNobody::path() : kProgram};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (std::string& argument : argv)
            args.push_back(argument.data());
        args.push_back(nullptr);
        int out = ::open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        m_pid = ::fork();
        if (m_pid == 0) {
            int input = ::open("/dev/null", O_RDONLY);
            ::dup2(input, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (asNobody && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(125);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(err);
    }
    ~CliProcess()
    {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    pid_t pid() const { return m_pid; }
    void signal(int number) { ::kill(m_pid, number); }

    CliResult wait(std::chrono::seconds limit = kRunLimit)
    {
        CliResult result;
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (true) {
            pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_reaped = true;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return result;
            std::this_thread::sleep_for(5ms);
        }
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        result.out = fileText(m_outPath);
        result.err = fileText(m_errPath);
        return result;
    }

private:
    std::string m_outPath;
    std::string m_errPath;
    pid_t m_pid = -1;
    bool m_reaped = false;
};

Bytes randomData(std::size_t size, unsigned seed)
{
    Bytes data(size);
    std::uint32_t state = seed * 2654435761U + 1;
    for (std::uint8_t& byte : data) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return data;
}

// Entries under a folder, one file whose folder entry is missing (a lost file), central directory cut
// off: what the scan is for.
Bytes damagedArchive()
{
    FixtureWriter zip;
    FixtureEntry entry;
    entry.name = "docs/";
    zip.add(entry);
    for (int index = 0; index < 3; ++index) {
        entry.name = "docs/part" + std::to_string(index) + ".bin";
        entry.data = randomData(3000 + 700 * static_cast<std::size_t>(index), static_cast<unsigned>(index) + 1);
        zip.add(entry);
    }
    entry.name = "photos/2024/beach.jpg";
    entry.data = randomData(2500, 9);
    zip.add(entry);
    entry.name = "readme.txt";
    entry.data = bytesOf("read me\n");
    zip.add(entry);
    return zip.bytes();
}

// A stored entry of `dataBytes` zeros (sparse on disk) between two small entries: a save long enough to
// be interrupted in the middle.
void writeLargeArchive(const std::string& path, std::uint64_t dataBytes)
{
    static const char* const kWriter = R"(
import struct, sys, zlib
path, size = sys.argv[1], int(sys.argv[2])
crc, chunk, left = 0, bytes(1 << 20), size
while left:
    n = min(left, len(chunk))
    crc = zlib.crc32(chunk[:n], crc)
    left -= n
def local(name, data_crc, length):
    n = name.encode()
    return struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, 0, 0, 0x6000, 0x5A21, data_crc, length, length, len(n), 0) + n
with open(path, 'wb') as f:
    f.write(local('first.txt', zlib.crc32(b'first'), 5) + b'first')
    f.write(local('big.bin', crc, size))
    f.truncate(f.tell() + size)
    f.seek(0, 2)
    f.write(local('last.txt', zlib.crc32(b'last'), 4) + b'last')
)";
    ToolResult made = runPython(kWriter, {path, std::to_string(dataBytes)});
    ASSERT_TRUE(made.ok()) << made.output;
}

bool waitForFileIn(const std::string& folder, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!folderNames(folder).empty())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Stops the program `pid` (a child of this test) as soon as a file appears in `folder`, the save's
// temporary file, and says whether it was stopped early in the save: nothing under a final name yet and
// under half of its `dataBytes` written. It stays stopped either way; a signal sent now is taken the
// moment it is continued, with the rest still to copy, so the interrupt meets a running save whatever
// the speed of the machine. False also when the program ended before the stop reached it.
bool stoppedEarlyInTheSave(pid_t pid, const std::string& folder, std::uint64_t dataBytes)
{
    if (!waitForFileIn(folder, 60s))
        return false;
    ::kill(pid, SIGSTOP);
    siginfo_t state{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &state, WSTOPPED | WEXITED | WNOWAIT) != 0
        || state.si_code != CLD_STOPPED)
        return false;
    for (const std::string& name : folderNames(folder)) {
        if (name.rfind("$tp", 0) != 0 || std::filesystem::file_size(folder + "/" + name) > dataBytes / 2)
            return false;
    }
    return true;
}

// Runs `start` (which starts the program into `folder` and returns its pid) until the program is caught
// early in its save (above), from an empty folder each time; false when it never was. A later attempt
// is needed only when this test was kept off the processor while the whole save ran.
bool startAndStopEarlyInTheSave(const std::function<pid_t()>& start, const std::string& folder, std::uint64_t dataBytes)
{
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        for (const std::string& name : folderNames(folder))
            std::filesystem::remove(folder + "/" + name);
        if (stoppedEarlyInTheSave(start(), folder, dataBytes))
            return true;
    }
    return false;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(kProgram.c_str(), X_OK), 0) << kProgram << " is not built";
        m_work = m_folder.file("work");
        m_destination = m_folder.file("out");
        std::filesystem::create_directory(m_work);
        std::filesystem::create_directory(m_destination);
    }

    std::string write(const std::string& name, const Bytes& bytes)
    {
        std::string path = m_folder.file(name);
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }

    CliResult run(const std::vector<std::string>& arguments, bool asNobody = false)
    {
        CliProcess process(arguments, m_work, asNobody);
        return process.wait();
    }

    TempFolder m_folder;
    std::string m_work;
    std::string m_destination;
};

TEST_F(CliTest, RepairsADamagedArchiveIntoTheDestination)
{
    REQUIRE_TOOL("unzip");
    std::string source = write("photos.zip", damagedArchive());
    CliResult result = run({source, m_destination});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find(languageText("IDS_SAVE_COMPLETED", 200)), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("Recovered 6 entries, 1 of them under \"#Lost Files\"."), std::string::npos) << result.out;
    std::string output = m_destination + "/photos_fixed.zip";
    EXPECT_NE(result.out.find("Written: " + output), std::string::npos) << result.out;
    EXPECT_EQ(folderNames(m_destination), std::vector<std::string>{"photos_fixed.zip"});
    ToolResult tested = unzipTest(output);
    EXPECT_TRUE(tested.ok()) << tested.output;
    ToolResult listed = pythonZipCheck(output);
    ASSERT_TRUE(listed.ok()) << listed.output;
    EXPECT_NE(listed.output.find("photos/2024/beach.jpg\t2500\t"), std::string::npos) << listed.output;

    // Again: the first result stays, the second gets the next name.
    CliResult again = run({source, m_destination});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(folderNames(m_destination), (std::vector<std::string>{"photos_fixed.zip", "photos_fixed1.zip"}));
}

TEST_F(CliTest, ListsTheEntriesFoundWithSizesAndCrc)
{
    std::string source = write("photos.zip", damagedArchive());
    CliResult result = run({"--list", source});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    Bytes readme = bytesOf("read me\n");
    char line[160];
    std::snprintf(line, sizeof line, "%14d %14d  %08x  readme.txt", 8, 8, crc32Of(readme));
    EXPECT_NE(result.out.find(line), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("#Lost Files/beach.jpg"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\n6 entries\n"), std::string::npos) << result.out;
    EXPECT_TRUE(folderNames(m_destination).empty());
}

// The counts say what the repaired archive holds: a folder entry without its parent is written and
// counted, and the listing and the summary say where lost files and such folders go.
TEST_F(CliTest, CountsAndListingMatchWhatIsWrittenParentlessFoldersIncluded)
{
    FixtureWriter zip;
    FixtureEntry entry;
    for (const char* name : {"top.txt", "gone/sub/", "gone/file.txt"}) {
        entry.name = name;
        entry.data = std::string(name).back() == '/' ? Bytes{} : randomData(200, 7);
        zip.add(entry);
    }
    std::string source = write("mixed.zip", zip.bytes());
    CliResult listed = run({"--list", source});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("gone/sub/  (folder without its parent folder entry)"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("#Lost Files/file.txt  (written as gone/file.txt)"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\n3 entries\n"), std::string::npos) << listed.out;

    CliResult repaired = run({source, m_destination});
    ASSERT_EQ(repaired.exitCode, 0) << repaired.err;
    EXPECT_NE(repaired.out.find("Recovered 3 entries, 1 of them under \"#Lost Files\"."), std::string::npos)
        << repaired.out;
    EXPECT_NE(repaired.out.find("1 folder entry whose parent folder entry is missing"), std::string::npos)
        << repaired.out;
    ZipReadResult written = readZipFile(m_destination + "/mixed_fixed.zip");
    ASSERT_TRUE(written.ok()) << written.error;
    EXPECT_EQ(namesOf(written.archive), (std::vector<std::string>{"top.txt", "gone/sub/", "gone/file.txt"}));
}

TEST_F(CliTest, ListShowsNamesThatAreNotUtf8AsText)
{
    FixtureWriter zip;
    FixtureEntry entry;
    entry.name = "caf\xE9.txt";  // Latin-1, as old Windows tools wrote it
    entry.data = randomData(300, 5);
    zip.add(entry);
    entry.name = "second.txt";
    zip.add(entry);
    CliResult result = run({"--list", write("latin.zip", zip.bytes())});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("caf\xEF\xBF\xBDxE9.txt"), std::string::npos) << result.out;
}

// A source whose name holds a terminal control sequence and a byte that is no UTF-8: the messages on
// stderr show the names as stdout does, escaped, for the saved archive and for a failure alike.
TEST_F(CliTest, MessagesShowControlCharactersAndStrayBytesOfNamesEscaped)
{
    const std::string odd = "clear\x1B[2J\xFF";
    const std::string shown = "clear\xEF\xBF\xBDx1B[2J\xEF\xBF\xBDxFF";
    CliResult saved = run({write(odd + ".zip", damagedArchive()), m_destination});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_NE(saved.err.find(languageText("IDS_SAVE_COMPLETED", 200) + " " + m_destination + "/" + shown + "_fixed.zip\n"),
        std::string::npos) << saved.err;
    EXPECT_NE(saved.out.find("Written: " + m_destination + "/" + shown + "_fixed.zip"), std::string::npos) << saved.out;
    CliResult failed = run({m_folder.file(odd + "-gone.zip"), m_destination});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find(m_folder.file(shown + "-gone.zip: No such file or directory")), std::string::npos) << failed.err;
    for (const std::string& err : {saved.err, failed.err}) {
        EXPECT_EQ(err.find('\x1B'), std::string::npos) << err;
        EXPECT_EQ(err.find('\xFF'), std::string::npos) << err;
    }

    // A line break in a name is escaped too; the saved message's own count line stays a line of its own.
    const std::string broken = "two\nlines";
    const std::string brokenShown = "two\xEF\xBF\xBDx0Alines";
    CliResult savedBroken = run({write(broken + ".zip", damagedArchive()), m_destination});
    ASSERT_EQ(savedBroken.exitCode, 0) << savedBroken.err;
    const std::string countLine = languageText("IDS_SAVED_ENTRIES", 1000);
    EXPECT_NE(savedBroken.err.find(languageText("IDS_SAVE_COMPLETED", 200) + " " + m_destination + "/" + brokenShown
                  + "_fixed.zip\n" + countLine.substr(0, countLine.find("%1"))),
        std::string::npos) << savedBroken.err;
    CliResult failedBroken = run({m_folder.file(broken + "-gone.zip"), m_destination});
    EXPECT_EQ(failedBroken.exitCode, 1);
    EXPECT_NE(failedBroken.err.find(m_folder.file(brokenShown + "-gone.zip: No such file or directory")), std::string::npos)
        << failedBroken.err;
    EXPECT_EQ(std::count(failedBroken.err.begin(), failedBroken.err.end(), '\n'), 1) << failedBroken.err;
}

TEST_F(CliTest, RepairsAFolderOfSplitParts)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("unzip");
    std::string content = m_folder.file("content");
    std::filesystem::create_directories(content + "/docs");
    for (int index = 0; index < 6; ++index)
        ASSERT_TRUE(writeFileBytes(content + "/docs/f" + std::to_string(index) + ".bin", randomData(40000, 20 + index)));
    std::string parts = m_folder.file("parts");
    std::filesystem::create_directory(parts);
    ToolOptions inContent;
    inContent.workingFolder = content;
    ToolResult zipped = runTool({"zip", "-q", "-r", "-0", "-s", "64k", parts + "/data.zip", "docs"}, inContent);
    ASSERT_TRUE(zipped.ok()) << zipped.output;
    ASSERT_GT(folderNames(parts).size(), 2U);

    CliResult result = run({parts, m_destination});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(folderNames(m_destination), std::vector<std::string>{"data_fixed.zip"});
    ToolResult tested = unzipTest(m_destination + "/data_fixed.zip");
    EXPECT_TRUE(tested.ok()) << tested.output;
    EXPECT_NE(result.out.find("Recovered 7 entries, 0 of them"), std::string::npos) << result.out;
}

// No entry cap: an archive of more than 100 000 entries comes back whole.
TEST_F(CliTest, EveryEntryOfAVeryLargeArchiveIsRecovered)
{
    constexpr std::size_t kEntries = 100005;
    FixtureWriter zip;
    FixtureEntry entry;
    entry.data = bytesOf("x");
    for (std::size_t index = 0; index < kEntries; ++index) {
        entry.name = "e" + std::to_string(index);
        zip.add(entry);
    }
    CliResult result = run({write("many.zip", zip.bytes()), m_destination});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Recovered 100005 entries"), std::string::npos) << result.out;
    ZipReadResult written = readZipFile(m_destination + "/many_fixed.zip");
    ASSERT_TRUE(written.ok()) << written.error;
    EXPECT_EQ(written.archive.entries.size(), kEntries);
}

// Enough data for several check batches, so the salvage's helper threads check entries in the background:
// the one flipped bit, deep in the archive, must still be found and mended, every other entry kept as it is.
TEST_F(CliTest, SalvageChecksAManyBatchArchiveOnItsHelpersAndMendsTheFlippedBit)
{
    constexpr std::size_t kEntries = 40;
    constexpr std::size_t kEntryBytes = 1 << 20;
    constexpr std::size_t kDamaged = 33;
    FixtureWriter zip;
    std::vector<std::uint64_t> offsets;
    std::uint32_t seed = 12345;
    for (std::size_t index = 0; index < kEntries; ++index) {
        FixtureEntry entry;
        entry.name = "data/f" + std::to_string(index) + ".bin";
        entry.data.resize(kEntryBytes);
        for (std::uint8_t& byte : entry.data) {
            seed = seed * 1103515245U + 12345U;
            byte = static_cast<std::uint8_t>(seed >> 24);
        }
        offsets.push_back(zip.add(entry) + 30 + entry.name.size());
    }
    Bytes bytes = zip.bytes();
    bytes[offsets[kDamaged] + kEntryBytes / 2] ^= 0x10;
    std::string source = write("batches.zip", bytes);

    CliResult result = run({source, m_destination});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::string output = m_destination + "/batches_fixed.zip";
    expectSoundArchive(output);
    ZipReadResult written = readZipFile(output);
    ASSERT_TRUE(written.ok()) << written.error;
    std::vector<std::string> names = namesOf(written.archive);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (std::size_t index = 0; index < kEntries; ++index)
        expected.push_back("data/f" + std::to_string(index) + ".bin");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << "a mended entry keeps its name; nothing goes to #Salvaged Files";
}

struct BadInput {
    std::string name;
    // Makes the source and destination inside the test folder; returns the arguments.
    std::function<std::vector<std::string>(TempFolder& folder, const std::string& destination)> arguments;
    std::string expectedKey;        // its text must be on stderr
    std::string expectedDetail;     // and after it the end of the file's path and the system's reason
    bool asNobody = false;
};

TEST_F(CliTest, EveryBadInputGetsItsMessageExitOneAndLeavesNoFile)
{
    const std::vector<BadInput> cases = {
        {"missing source", [](TempFolder& folder, const std::string& out) {
             return std::vector<std::string>{folder.file("gone.zip"), out};
         }, "IDS_FAILEDFILE", "gone.zip: No such file or directory"},
        {"empty source", [](TempFolder&, const std::string& out) { return std::vector<std::string>{"", out}; },
            "IDS_WORD5", ""},
        {"folder named like an archive", [](TempFolder& folder, const std::string& out) {
             std::filesystem::create_directory(folder.file("looks.zip"));
             return std::vector<std::string>{folder.file("looks.zip"), out};
         }, "IDS_MTEXT3", "looks.zip"},
        {"folder with parts of two archives", [](TempFolder& folder, const std::string& out) {
             std::filesystem::create_directory(folder.file("mixed"));
             writeFileBytes(folder.file("mixed/a.z01"), damagedArchive());
             writeFileBytes(folder.file("mixed/b.zip"), damagedArchive());
             return std::vector<std::string>{folder.file("mixed"), out};
         }, "IDS_MTEXT4", "mixed"},
        {"source of 30 bytes", [](TempFolder& folder, const std::string& out) {
             Bytes bytes = damagedArchive();
             bytes.resize(30);
             writeFileBytes(folder.file("tiny.zip"), bytes);
             return std::vector<std::string>{folder.file("tiny.zip"), out};
         }, "IDS_WORD9", "tiny.zip"},
        {"source that is no ZIP archive at all (no local header anywhere)", [](TempFolder& folder, const std::string& out) {
             Bytes bytes(5000);
             for (std::size_t i = 0; i < bytes.size(); ++i)
                 bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
             writeFileBytes(folder.file("holiday-notes.zip"), bytes);
             return std::vector<std::string>{folder.file("holiday-notes.zip"), out};
         }, "IDS_NOT_ZIP", "holiday-notes.zip"},
        {"archive whose every local header is refused: nothing to save", [](TempFolder& folder, const std::string& out) {
             // Signatures, each followed by a header whose name length is 0.
             Bytes bytes;
             for (int copy = 0; copy < 20; ++copy) {
                 for (std::uint8_t byte : {0x50, 0x4B, 0x03, 0x04})
                     bytes.push_back(byte);
                 bytes.resize(bytes.size() + 60, 0);
             }
             writeFileBytes(folder.file("all-refused.zip"), bytes);
             return std::vector<std::string>{folder.file("all-refused.zip"), out};
         }, "IDS_NOTHING_FOUND", "all-refused.zip"},
        {"source that is a pipe", [](TempFolder& folder, const std::string& out) {
             ::mkfifo(folder.file("pipe.zip").c_str(), 0644);
             return std::vector<std::string>{folder.file("pipe.zip"), out};
         }, "IDS_NOT_A_FILE", "pipe.zip"},
        {"parts folder whose part is a pipe", [](TempFolder& folder, const std::string& out) {
             std::filesystem::create_directory(folder.file("parts"));
             writeFileBytes(folder.file("parts/data.zip"), damagedArchive());
             ::mkfifo(folder.file("parts/data.z01").c_str(), 0644);
             return std::vector<std::string>{folder.file("parts"), out};
         }, "IDS_NOT_A_FILE", "parts/data.z01"},
        {"source that is a device", [](TempFolder&, const std::string& out) {
             return std::vector<std::string>{"/dev/null", out};
         }, "IDS_NOT_A_FILE", ""},
        {"unreadable source", [](TempFolder& folder, const std::string& out) {
             writeFileBytes(folder.file("secret.zip"), damagedArchive());
             ::chmod(folder.file("secret.zip").c_str(), 0);
             ::chmod(out.c_str(), 0777);
             return std::vector<std::string>{folder.file("secret.zip"), out};
         }, "IDS_FAILEDFILE", "secret.zip: Permission denied", true},
        {"missing destination", [](TempFolder& folder, const std::string&) {
             writeFileBytes(folder.file("photos.zip"), damagedArchive());
             return std::vector<std::string>{folder.file("photos.zip"), folder.file("nowhere")};
         }, "IDS_CREATEDFAILED", "nowhere: No such file or directory"},
        {"destination is a file", [](TempFolder& folder, const std::string&) {
             writeFileBytes(folder.file("photos.zip"), damagedArchive());
             return std::vector<std::string>{folder.file("photos.zip"), folder.file("photos.zip")};
         }, "IDS_CREATEDFAILED", "photos.zip: Not a directory"},
        {"destination not writable", [](TempFolder& folder, const std::string& out) {
             writeFileBytes(folder.file("photos.zip"), damagedArchive());
             ::chmod(out.c_str(), 0555);
             return std::vector<std::string>{folder.file("photos.zip"), out};
         }, "IDS_CREATEDFAILED", "out: Permission denied", true},
        {"empty destination", [](TempFolder& folder, const std::string&) {
             writeFileBytes(folder.file("photos.zip"), damagedArchive());
             return std::vector<std::string>{folder.file("photos.zip"), ""};
         }, "IDS_WORD6", ""},
    };
    for (const BadInput& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        // Readable for the user nobody, where a case runs as nobody.
        ::chmod(folder.path().c_str(), 0755);
        std::string destination = folder.file("out");
        std::filesystem::create_directory(destination);
        std::vector<std::string> arguments = row.arguments(folder, destination);
        std::vector<std::string> before = folderNames(folder.path());
        CliResult result = run(arguments, row.asNobody && ::geteuid() == 0);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        std::size_t capacity = row.expectedKey == "IDS_WORD5" || row.expectedKey == "IDS_WORD6" ? 200 : 1000;
        std::string expected = languageText(row.expectedKey, capacity);
        ASSERT_FALSE(expected.empty()) << row.expectedKey << " is missing from the language file";
        EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
        if (!row.expectedDetail.empty()) {
            // The message, then the file (its whole path) and the system's reason, on one line, once.
            const std::size_t at = result.err.find(expected + " ");
            ASSERT_NE(at, std::string::npos) << result.err;
            std::string line = result.err.substr(at + expected.size() + 1);
            line = line.substr(0, line.find('\n'));
            EXPECT_EQ(line, folder.path() + "/" + row.expectedDetail) << result.err;
        }
        EXPECT_TRUE(result.out.empty()) << result.out;
        ::chmod(destination.c_str(), 0755);
        EXPECT_TRUE(folderNames(destination).empty()) << "a file was left in the destination";
        EXPECT_EQ(folderNames(folder.path()), before) << "a file was left beside the source";
    }
}

// Several sources in one call, side by side: each archive equals the one a single run writes, a source
// that fails is named with its reason while the others are written, one line per source (counting what
// a single run counts) and a total, every message line on stderr names its source, and the exit status
// says that one failed. --json gives one document holding every source's report.
TEST_F(CliTest, BatchRepairsEverySourceAsASingleRunDoes)
{
    REQUIRE_TOOL("python3");
    // Another archive: junk before the first header, and a folder entry whose parent's is missing (written,
    // though the table leaves it out).
    FixtureWriter other;
    FixtureEntry entry;
    entry.name = "old/photos/";
    other.add(entry);
    entry.name = "old/photos/a.txt";
    entry.data = bytesOf("a\n");
    other.add(entry);
    Bytes second = other.bytes();
    second.insert(second.begin(), 64, 'x');
    const std::vector<std::string> sources = {write("first.zip", damagedArchive()), write("second.zip", second),
        m_folder.file("gone.zip")};
    const std::string single = m_folder.file("single");
    std::filesystem::create_directory(single);
    std::vector<std::string> recovered;  // "recovered 6 entries" as each single run counts
    for (const std::string& source : {sources[0], sources[1]}) {
        CliResult one = run({source, single});
        ASSERT_EQ(one.exitCode, 0) << one.err;
        const std::size_t at = one.out.find("Recovered ");
        ASSERT_NE(at, std::string::npos) << one.out;
        recovered.push_back("r" + one.out.substr(at + 1, one.out.find(',', at) - at - 1));
    }

    CliResult batch = run({"--jobs", "2", sources[0], sources[2], sources[1], m_destination});
    EXPECT_EQ(batch.exitCode, 1) << batch.err;
    EXPECT_EQ(folderNames(m_destination), (std::vector<std::string>{"first_fixed.zip", "second_fixed.zip"}));
    for (const std::string& name : folderNames(m_destination))
        EXPECT_EQ(fileText(m_destination + "/" + name), fileText(single + "/" + name)) << name << " differs from a single run";
    std::istringstream lines(batch.out);
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);)
        out.push_back(line);
    ASSERT_EQ(out.size(), 4U) << batch.out;
    EXPECT_EQ(out[0].rfind(sources[0] + ": " + recovered[0] + " (", 0), 0U) << out[0];
    EXPECT_EQ(out[1], sources[2] + ": failed: " + languageText("IDS_FAILEDFILE") + " " + sources[2]
        + ": No such file or directory");
    EXPECT_EQ(out[2].rfind(sources[1] + ": " + recovered[1] + " (", 0), 0U) << out[2];
    EXPECT_EQ(out[3], "Total: 3 sources, 2 written, 1 failed.");
    EXPECT_NE(batch.err.find(sources[2] + ": " + languageText("IDS_FAILEDFILE")), std::string::npos) << batch.err;
    for (const char* name : {"first", "second"}) {
        EXPECT_NE(batch.err.find(m_folder.file(name + std::string(".zip: ")) + languageText("IDS_SAVE_COMPLETED", 200)
            + " " + m_destination + "/" + name + "_fixed.zip\n"), std::string::npos) << batch.err;
    }
    std::istringstream errorLines(batch.err);
    for (std::string line; std::getline(errorLines, line);) {
        EXPECT_TRUE(std::any_of(sources.begin(), sources.end(),
            [&](const std::string& source) { return line.rfind(source + ": ", 0) == 0; }))
            << "a message line that names no source: " << line;
    }

    const std::string jsonOut = m_folder.file("json");
    std::filesystem::create_directory(jsonOut);
    CliResult json = run({"--json", sources[0], sources[2], jsonOut});
    EXPECT_EQ(json.exitCode, 1) << json.err;
    const std::string document = m_folder.file("batch.json");
    ASSERT_TRUE(writeFileBytes(document, bytesOf(json.out)));
    ToolResult checked = runPython(R"(
import json, sys
d = json.load(open(sys.argv[1]))
assert d["format"] == "zolvex-cli-batch-report" and d["version"] == 1, d
assert d["total"] == {"sources": 2, "written": 1, "failed": 1}, d["total"]
a, b = d["sources"]
assert a["format"] == "zolvex-cli-report" and a["outcome"] == "written" and "error" not in a, a
assert b["outcome"] == "failed" and b["error"]["key"] == "IDS_FAILEDFILE", b
assert b["error"]["reason"] == "No such file or directory" and b["error"]["path"] == sys.argv[2], b["error"]
)", {document, sources[2]});
    EXPECT_TRUE(checked.ok()) << checked.output << json.out;
}

// Sources of one file name in one destination are named in the order given, as runs one after the other
// name them, whichever repair ends first: here the first archive written is the largest by far, the
// one before it fails, and a file of the first name is the user's and stays as it is.
TEST_F(CliTest, BatchOutputsOfOneNameFollowTheOrderOfTheSources)
{
    FixtureWriter large;
    for (int index = 0; index < 8; ++index) {
        FixtureEntry entry;
        entry.name = "large" + std::to_string(index) + ".bin";
        entry.data = randomData(500000, static_cast<unsigned>(index) + 20);
        large.add(entry);
    }
    FixtureWriter small;
    FixtureEntry entry;
    entry.name = "small.txt";
    entry.data = bytesOf("small\n");
    small.add(entry);
    const std::vector<std::pair<std::string, Bytes>> sets = {
        {"tiny", Bytes(30, 'P')}, {"large", large.bytes()}, {"damaged", damagedArchive()}, {"small", small.bytes()}};
    std::vector<std::string> sources;
    for (const auto& [folder, bytes] : sets) {
        std::filesystem::create_directory(m_folder.file(folder));
        sources.push_back(write(folder + "/photos.zip", bytes));
    }
    const Bytes mine = bytesOf("the user's own file\n");
    ASSERT_TRUE(writeFileBytes(m_destination + "/photos_fixed.zip", mine));
    std::vector<std::string> arguments{"--jobs", "4"};
    arguments.insert(arguments.end(), sources.begin(), sources.end());
    arguments.push_back(m_destination);
    CliResult batch = run(arguments);
    EXPECT_EQ(batch.exitCode, 1) << batch.err;
    EXPECT_EQ(folderNames(m_destination),
        (std::vector<std::string>{"photos_fixed.zip", "photos_fixed1.zip", "photos_fixed2.zip", "photos_fixed3.zip"}));
    EXPECT_EQ(readFileBytes(m_destination + "/photos_fixed.zip"), mine) << "an existing file was replaced";
    for (std::size_t index = 1; index < sources.size(); ++index) {
        const std::string output = m_destination + "/photos_fixed" + std::to_string(index) + ".zip";
        EXPECT_NE(batch.out.find(sources[index] + ": recovered "), std::string::npos) << batch.out;
        EXPECT_NE(batch.out.find("written: " + output + "\n"), std::string::npos) << batch.out;
        const std::string single = m_folder.file("single" + std::to_string(index));
        std::filesystem::create_directory(single);
        CliResult one = run({sources[index], single});
        ASSERT_EQ(one.exitCode, 0) << one.err;
        EXPECT_EQ(readFileBytes(output), readFileBytes(single + "/photos_fixed.zip")) << sources[index] << " is not in " << output;
    }
}

// A program copied without its Lang folder, or with a language file it cannot read, still tells the
// user in words what happened: the English texts it was built with, never the bare keys.
TEST_F(CliTest, WithoutItsLanguageFileTheProgramStillSpeaksEnglish)
{
    struct Layout {
        const char* name;
        std::function<void(const std::string& langFolder)> make;
    } layouts[] = {
        {"no Lang folder beside the program", [](const std::string&) {}},
        {"a folder where its English.INI should be",
            [](const std::string& lang) { std::filesystem::create_directories(lang + "/English.INI"); }},
        {"an empty English.INI", [](const std::string& lang) {
             std::filesystem::create_directories(lang);
             writeFileBytes(lang + "/English.INI", Bytes());
         }},
    };
    const std::string source = write("photos.zip", damagedArchive());
    const std::string missing = m_folder.file("gone.zip");
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::string copy = m_folder.file(std::string("copy-") + std::to_string(&layout - layouts));
        std::filesystem::create_directory(copy);
        std::filesystem::copy_file(kProgram, copy + "/zolvex-cli");
        layout.make(copy + "/Lang");
        const std::string destination = copy + "/out";
        std::filesystem::create_directory(destination);

        ToolResult failed = runTool({copy + "/zolvex-cli", missing, destination});
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_EQ(failed.output, languageText("IDS_FAILEDFILE") + " " + missing + ": No such file or directory\n");

        ToolResult repaired = runTool({copy + "/zolvex-cli", source, destination});
        EXPECT_EQ(repaired.exitCode, 0) << repaired.output;
        EXPECT_NE(repaired.output.find(languageText("IDS_SAVE_COMPLETED", 200) + " " + destination + "/photos_fixed.zip"),
            std::string::npos) << repaired.output;
        EXPECT_EQ(repaired.output.find("IDS_"), std::string::npos) << repaired.output;
    }
}

// Standard output that cannot take the report (a full disk, a closed pipe) fails the run, said on
// stderr: a script must not take a cut report for a whole one.
TEST_F(CliTest, AReportThatCannotBeWrittenFailsTheRun)
{
    std::string source = write("photos.zip", damagedArchive());
    for (const std::vector<std::string>& arguments :
        {std::vector<std::string>{"--json", "--list", source}, std::vector<std::string>{"--list", source},
            std::vector<std::string>{"--help"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        std::string command = "'" + kProgram + "'";
        for (const std::string& argument : arguments)
            command += " '" + argument + "'";
        ToolResult result = runTool({"sh", "-c", command + " > /dev/full"});
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("zolvex-cli: standard output: No space left on device"), std::string::npos)
            << result.output;
    }
}

TEST_F(CliTest, WrongCommandLinesExitWithTwoAndTheUsage)
{
    std::string source = write("photos.zip", damagedArchive());
    const std::vector<std::vector<std::string>> cases = {
        {},
        {source},
        {"--jobs", "0", source, m_destination},
        {"--jobs=x", source, m_destination},
        {source, m_destination, "--jobs"},
        {"--list"},
        {"--list", source, m_destination},
        {"--frobnicate", source, m_destination},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        CliResult result = run(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("Usage: zolvex-cli "), std::string::npos) << result.err;
        EXPECT_TRUE(folderNames(m_destination).empty());
    }
    CliResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: zolvex-cli "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
    // A name that begins with a dash, after "--".
    std::string dashed = write("-odd.zip", damagedArchive());
    CliResult odd = run({"--list", "--", dashed});
    EXPECT_EQ(odd.exitCode, 0) << odd.err;
}

TEST_F(CliTest, InterruptWithoutATerminalStopsTheSaveAndDeletesItsOutput)
{
    REQUIRE_TOOL("python3");
    std::string source = m_folder.file("large.zip");
    constexpr std::uint64_t kDataBytes = 512ULL << 20;
    writeLargeArchive(source, kDataBytes);
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        std::optional<CliProcess> process;
        auto start = [&] { return process.emplace(std::vector<std::string>{source, m_destination}, m_work).pid(); };
        ASSERT_TRUE(startAndStopEarlyInTheSave(start, m_destination, kDataBytes)) << "never stopped while saving";
        process->signal(signal);
        process->signal(SIGCONT);
        CliResult result = process->wait();
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find(languageText("IDS_SAVE_ABORTED", 200)), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find(languageText("IDS_SAVE_COMPLETED", 200)), std::string::npos) << result.err;
        EXPECT_TRUE(folderNames(m_destination).empty()) << "the partial output or the temporary file was left";
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

// SIGKILL at points spread over whole saves, from the start of the program to past its end: whatever the
// moment, a file under a final name is a complete archive, and what the killed saves left behind (only
// temporary files of ours) is removed by a later save once it is old enough, while files that merely
// look like ours stay. Where the kills land depends on the machine; what is asserted does not.
TEST_F(CliTest, KilledSavesNeverLeaveAPartialArchiveUnderAFinalName)
{
    REQUIRE_TOOL("python3");
    std::string source = m_folder.file("large.zip");
    writeLargeArchive(source, 8ULL << 20);
    const std::vector<std::string> expectedNames{"first.txt", "big.bin", "last.txt"};

    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run({source, m_destination}).exitCode, 0);
    const auto wholeSave = std::chrono::steady_clock::now() - started;
    std::filesystem::remove(m_destination + "/large_fixed.zip");

    constexpr int kKills = 12;
    int published = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        {
            CliProcess process({source, m_destination}, m_work);
            std::this_thread::sleep_for(wholeSave * kill / (kKills - 4));
            process.signal(SIGKILL);
            process.wait();
        }
        for (const std::string& name : folderNames(m_destination)) {
            if (name.rfind("$tp", 0) == 0)
                continue;
            ASSERT_EQ(name.rfind("large_fixed", 0), 0U) << name << ": neither a temporary file nor the archive";
            std::string path = m_destination + "/" + name;
            ZipReadResult archive = readZipFile(path);
            ASSERT_TRUE(archive.ok()) << name << ": " << archive.error;
            EXPECT_EQ(namesOf(archive.archive), expectedNames);
            ToolResult python = pythonZipCheck(path);
            EXPECT_TRUE(python.ok()) << name << ": " << python.output;
            std::filesystem::remove(path);
            ++published;
        }
    }

    // Every leftover is old now; beside them, names that only look like ours, and a leftover of another
    // user when the test can make one.
    std::vector<std::string> lookAlikes{"$tpABC", "$tpABCDEFG", "$tp-ABCDE", "x$tpABCDEF"};
    for (const std::string& name : lookAlikes)
        ASSERT_TRUE(writeFileBytes(m_destination + "/" + name, bytesOf("not ours")));
    ASSERT_TRUE(writeFileBytes(m_destination + "/$tpAbC123", bytesOf("left by a killed save")));
    if (::geteuid() == 0) {
        ASSERT_TRUE(writeFileBytes(m_destination + "/$tpNobody", bytesOf("another user's")));
        ASSERT_EQ(::chown((m_destination + "/$tpNobody").c_str(), kNobody, kNobody), 0);
        lookAlikes.push_back("$tpNobody");
    }
    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    for (const std::string& name : folderNames(m_destination))
        std::filesystem::last_write_time(m_destination + "/" + name, longAgo);
    ASSERT_EQ(run({source, m_destination}).exitCode, 0);
    std::vector<std::string> expectedLeft = lookAlikes;
    expectedLeft.push_back("large_fixed.zip");
    std::sort(expectedLeft.begin(), expectedLeft.end());
    EXPECT_EQ(folderNames(m_destination), expectedLeft) << "leftovers of the killed saves removed, nothing else";
    RecordProperty("publishedBeforeTheKill", published);
}

// The program on a pseudo-terminal, as a user at a shell runs it: the question is asked there.
class TerminalSession {
public:
    explicit TerminalSession(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (std::string& argument : argv)
            args.push_back(argument.data());
        args.push_back(nullptr);
        m_pid = ::forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~TerminalSession()
    {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
    }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    void signal(int number) { ::kill(m_pid, number); }
    void type(const std::string& text) { EXPECT_EQ(::write(m_master, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

    // Reads what the program shows (its progress bar keeps coming) until `text` appeared.
    bool waitForText(const std::string& text, std::chrono::seconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_seen.find(text) != std::string::npos)
                return true;
            drain(10);
        }
        return m_seen.find(text) != std::string::npos;
    }

    // Keeps reading, so that the program never blocks on a full terminal, until it exits.
    int wait(std::chrono::seconds limit = kRunLimit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            drain(5);
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }

    const std::string& seen() const { return m_seen; }

private:
    pid_t m_pid = -1;
    int m_master = -1;
    bool m_reaped = false;
    std::string m_seen;

    void drain(int timeoutMs)
    {
        pollfd ready{m_master, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) <= 0)
            return;
        char buffer[4096];
        ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got > 0)
            m_seen.append(buffer, static_cast<std::size_t>(got));
    }
};

TEST_F(CliTest, InterruptOnATerminalAsksAndTheAnswerDecides)
{
    REQUIRE_TOOL("python3");
    REQUIRE_TOOL("unzip");
    std::string source = m_folder.file("large.zip");
    constexpr std::uint64_t kDataBytes = 512ULL << 20;
    writeLargeArchive(source, kDataBytes);
    std::string question = languageText("IDS_WORD16");
    struct Case {
        const char* name;
        std::string answer;
        int expectedExit;
    };
    for (const Case& row : {Case{"No goes on", "n\n", 0}, Case{"Yes stops", "y\n", 1}}) {
        SCOPED_TRACE(row.name);
        std::optional<TerminalSession> terminal;
        auto start = [&] {
            TerminalSession& started = terminal.emplace(std::vector<std::string>{source, m_destination});
            EXPECT_TRUE(started.started());
            return started.pid();
        };
        ASSERT_TRUE(startAndStopEarlyInTheSave(start, m_destination, kDataBytes)) << "never stopped while saving";
        TerminalSession& session = *terminal;
        session.signal(SIGINT);
        session.signal(SIGCONT);
        ASSERT_TRUE(session.waitForText(question, 30s)) << session.seen();
        EXPECT_TRUE(session.waitForText("[y/N]", 5s));
        session.type(row.answer);
        int exitCode = session.wait();
        EXPECT_EQ(exitCode, row.expectedExit) << session.seen();
        if (row.expectedExit == 0) {
            ASSERT_EQ(folderNames(m_destination), std::vector<std::string>{"large_fixed.zip"});
            ToolResult tested = unzipTest(m_destination + "/large_fixed.zip");
            EXPECT_TRUE(tested.ok()) << tested.output;
            EXPECT_NE(session.seen().find(languageText("IDS_SAVE_COMPLETED", 200)), std::string::npos);
            EXPECT_NE(session.seen().find("%"), std::string::npos) << "no progress bar on the terminal";
        } else {
            EXPECT_TRUE(folderNames(m_destination).empty());
            EXPECT_NE(session.seen().find(languageText("IDS_SAVE_ABORTED", 200)), std::string::npos);
        }
    }
}

} // namespace
