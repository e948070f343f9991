/*
 * Tests reading and writing single values of INI files in 8-bit and UTF-16LE text. Tables give the
 * file's bytes, the call and the exact result; the other tests cover links, special files,
 * permissions and threads. A read that finds nothing gives an empty text, while a write reports
 * failure by its return value and, where checked, errno. Writes replace the whole file by a new
 * one, which is why leftovers, kept permissions and writers running together are tested.
 */
#include "platform/profile.h"

#include "tests/platform/platform_test_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

// Writes each unit with its low byte first. Characters beyond U+FFFF are already two units in the
// input and need no special care. Without the mark the same bytes serve to test a file that is not
// recognised as UTF-16.
std::string utf16le(std::u16string_view text, bool mark = true)
{
    std::string bytes = mark ? std::string("\xFF\xFE", 2) : std::string();
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

struct ReadCase {
    const char* name;
    std::string file;
    std::string section;
    std::string key;
    // Counted in UTF-16 units with one place kept for an end mark, so 4 leaves room for three
    // units; 1 and 0 leave none.
    std::size_t capacity;
    // In UTF-8, whatever the encoding of the file.
    std::string expected;
};

// Leaves out the file's text, which may hold UTF-16 bytes or 1200 letters and would make the trace
// unreadable.
std::ostream& operator<<(std::ostream& out, const ReadCase& row)
{
    return out << row.name << ": [" << row.section << "] " << row.key << " cap " << row.capacity;
}

// Must stay above the table: objects of one source file are initialised from top to bottom, and
// the table copies this string.
const std::string kLong1200(1200, 'x');

// The cuts around a surrogate pair show the counting. In "a😀b" the letter takes one unit and the
// emoji two. Capacity 3 leaves two units, which would split the pair, so only "a" remains;
// capacity 4 leaves three and "a😀" fits exactly. In the UTF-16LE text without a mark, a zero byte
// follows each letter, so the section name does not match.
const std::vector<ReadCase> kReadCases = {
    {"plain value", "[Zelmaro]\nIDS_A=Hello\n", "Zelmaro", "IDS_A", 100, "Hello"},
    {"blanks and tabs around the value are dropped", "[Zelmaro]\nIDS_A = \t Hello world \t \n", "Zelmaro", "IDS_A", 100, "Hello world"},
    {"one pair of quotes goes, blanks inside stay", "[Zelmaro]\nIDS_A = \"  two  \"  \n", "Zelmaro", "IDS_A", 100, "  two  "},
    {"only one pair of quotes goes", "[Zelmaro]\nIDS_A=\"\"x\"\"\n", "Zelmaro", "IDS_A", 100, "\"x\""},
    {"an unmatched quote stays", "[Zelmaro]\nIDS_A=\"open\n", "Zelmaro", "IDS_A", 100, "\"open"},
    {"a lone quote stays", "[Zelmaro]\nIDS_A=\"\n", "Zelmaro", "IDS_A", 100, "\""},
    {"quotes inside the value stay", "[Zelmaro]\nIDS_A=say \"hi\" now\n", "Zelmaro", "IDS_A", 100, "say \"hi\" now"},
    {"section and key match without case", "[zelMARO]\nids_a=v\n", "ZELMARO", "IDS_A", 100, "v"},
    {"blanks around names and the header", "  [ Zelmaro ]  \n   IDS_A   =v\n", "Zelmaro", "IDS_A", 100, "v"},
    {"value runs to the end of the line", "[Zelmaro]\nIDS_A=a ; b = c [d]\n", "Zelmaro", "IDS_A", 100, "a ; b = c [d]"},
    {"comment lines are ignored", "[Zelmaro]\n;IDS_A=commented\n  ; IDS_A=also\n", "Zelmaro", "IDS_A", 100, ""},
    {"the first matching key wins", "[Zelmaro]\nIDS_A=first\nids_a=second\n", "Zelmaro", "IDS_A", 100, "first"},
    {"a key of another section is not seen", "[Other]\nIDS_A=no\n[Zelmaro]\nIDS_B=b\n", "Zelmaro", "IDS_A", 100, ""},
    {"a key before any section is not seen", "IDS_A=no\n[Zelmaro]\n", "Zelmaro", "IDS_A", 100, ""},
    {"a longer key is another key", "[Zelmaro]\nIDS_A1=no\nIDS_=no\n", "Zelmaro", "IDS_A", 100, ""},
    {"a repeated section is searched too", "[Zelmaro]\nIDS_B=b\n[Other]\n[ZELMARO]\nIDS_A=late\n", "Zelmaro", "IDS_A", 100, "late"},
    {"a line without '=' is ignored", "[Zelmaro]\nIDS_A\nIDS_A=v\n", "Zelmaro", "IDS_A", 100, "v"},
    {"CRLF line ends", "[Zelmaro]\r\nIDS_A=v \r\nIDS_B=w\r\n", "Zelmaro", "IDS_A", 100, "v"},
    {"last line without a line break", "[Zelmaro]\nIDS_A=end", "Zelmaro", "IDS_A", 100, "end"},
    {"empty value", "[Zelmaro]\nIDS_A=\nIDS_B=b\n", "Zelmaro", "IDS_A", 100, ""},
    {"missing key", "[Zelmaro]\nIDS_B=b\n", "Zelmaro", "IDS_A", 100, ""},
    {"missing section", "[Other]\nIDS_A=a\n", "Zelmaro", "IDS_A", 100, ""},
    {"empty file", "", "Zelmaro", "IDS_A", 100, ""},
    {"UTF-8 text", "[Zelmaro]\nIDS_A=Fichier réparé – 完成\n", "Zelmaro", "IDS_A", 100, "Fichier réparé – 完成"},
    {"UTF-8 byte-order mark skipped", "\xEF\xBB\xBF[Zelmaro]\nIDS_A=v\n", "Zelmaro", "IDS_A", 100, "v"},
    {"bytes that are not UTF-8 read as U+FFFD", "[Zelmaro]\nIDS_A=caf\xE9!\n", "Zelmaro", "IDS_A", 100, "caf\xEF\xBF\xBD!"},
    {"UTF-16LE file", utf16le(u"[Zelmaro]\r\nIDS_A = \"Sauvegardé 完成 😀\" \r\n"), "Zelmaro", "IDS_A", 100, "Sauvegardé 完成 😀"},
    {"UTF-16LE names match without case", utf16le(u"[ZELMARO]\nids_b=1\nIds_A=two\n"), "zelmaro", "IDS_A", 100, "two"},
    {"UTF-16LE text without the mark is 8-bit text", utf16le(u"[Zelmaro]\nIDS_A=v\n", false), "Zelmaro", "IDS_A", 100, ""},
    {"1200 characters cut to 999", "[Zelmaro]\nIDS_A=" + kLong1200 + "\n", "Zelmaro", "IDS_A", 1000, std::string(999, 'x')},
    {"cut counts characters, not bytes", "[Zelmaro]\nIDS_A=éééé\n", "Zelmaro", "IDS_A", 4, "ééé"},
    {"cut never splits a surrogate pair", "[Zelmaro]\nIDS_A=a😀b\n", "Zelmaro", "IDS_A", 3, "a"},
    {"a pair that fits is kept", "[Zelmaro]\nIDS_A=a😀b\n", "Zelmaro", "IDS_A", 4, "a😀"},
    {"UTF-16LE value cut", utf16le(u"[Zelmaro]\nIDS_A=ÀÉÎÕÜ\n"), "Zelmaro", "IDS_A", 3, "ÀÉ"},
    {"quotes go before the cut", "[Zelmaro]\nIDS_A=\"abc\"\n", "Zelmaro", "IDS_A", 3, "ab"},
    {"value exactly capacity - 1 long", "[Zelmaro]\nIDS_A=abcd\n", "Zelmaro", "IDS_A", 5, "abcd"},
    {"capacity 1 leaves room for nothing", "[Zelmaro]\nIDS_A=abc\n", "Zelmaro", "IDS_A", 1, ""},
    {"capacity 0", "[Zelmaro]\nIDS_A=abc\n", "Zelmaro", "IDS_A", 0, ""},
    {"an empty key is no key", "[Zelmaro]\n=nameless\n", "Zelmaro", "", 100, ""},
};

TEST(ReadProfileString, FollowsTheIniRules)
{
    PlatformTestFolder folder;
    for (const ReadCase& row : kReadCases) {
        SCOPED_TRACE(::testing::PrintToString(row));
        // The rows share one file name, so each read must see the text just written and not that
        // of the row before.
        std::string path = folder.write("case.ini", row.file);
        EXPECT_EQ(readProfileString(path, row.section, row.key, row.capacity), row.expected);
    }
}

TEST(ReadProfileString, MissingOrUnreadableFileGivesEmptyText)
{
    PlatformTestFolder folder;
    EXPECT_EQ(readProfileString(folder.path("absent.ini"), "Zelmaro", "IDS_A", 100), "");
    EXPECT_EQ(readProfileString(folder.path(), "Zelmaro", "IDS_A", 100), "") << "a folder";
    std::string fifo = folder.path("fifo.ini");
    // Nobody opens the other end, so an ordinary open for reading would wait here for ever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readProfileString(fifo, "Zelmaro", "IDS_A", 100), "") << "a FIFO must neither block nor be read";
}

// Reading follows a symbolic link, whereas writing refuses one, as a later test shows.
TEST(ReadProfileString, ReadsThroughALink)
{
    PlatformTestFolder folder;
    std::string real = folder.write("real.ini", "[Zelmaro]\nIDS_A=linked\n");
    std::string link = folder.path("link.ini");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    EXPECT_EQ(readProfileString(link, "Zelmaro", "IDS_A", 100), "linked");
}

struct WriteCase {
    const char* name;
    // An empty string would stand for an existing file of no bytes, which is a different case from
    // no file.
    std::optional<std::string> before; // no file when empty
    std::string section;
    std::string key;
    std::string value;
    // The complete file, byte for byte, so a change anywhere outside the key shows up.
    std::string after;
};

std::ostream& operator<<(std::ostream& out, const WriteCase& row)
{
    return out << row.name << ": [" << row.section << "] " << row.key << "=" << row.value;
}

// A replaced value takes the place of everything after '=', blanks included, while the text before
// it stays: "  ids_language = 0 " becomes "  ids_language =4". A new key goes after the section's
// last line that is not blank, comments counted. If the file ends without a line break, one is
// added first, so that the new line does not run on from the old one.
const std::vector<WriteCase> kWriteCases = {
    {"creates the file", std::nullopt, "Zelmaro", "IDS_LANGUAGE", "2", "[Zelmaro]\nIDS_LANGUAGE=2\n"},
    {"replaces a value, keeps the rest byte for byte",
     "; settings\n[Other]\nIDS_LANGUAGE=9\n\n[Zelmaro]\n  ids_language = 0 \nIDS_TIPS=3\n; end\n", "Zelmaro",
     "IDS_LANGUAGE", "4", "; settings\n[Other]\nIDS_LANGUAGE=9\n\n[Zelmaro]\n  ids_language =4\nIDS_TIPS=3\n; end\n"},
    {"replaces only the first of repeated keys", "[Zelmaro]\nIDS_TIPS=1\nIDS_TIPS=2\n", "zelmaro", "ids_tips", "0",
     "[Zelmaro]\nIDS_TIPS=0\nIDS_TIPS=2\n"},
    {"adds a key as the section's last line, before blank lines and the next section",
     "[Zelmaro]\nIDS_TIPS=1\n; note\n\n\n[Other]\nk=v\n", "Zelmaro", "IDS_LANGUAGE", "1",
     "[Zelmaro]\nIDS_TIPS=1\n; note\nIDS_LANGUAGE=1\n\n\n[Other]\nk=v\n"},
    {"adds a key to a section that ends the file without a line break", "[Zelmaro]\nIDS_TIPS=1", "Zelmaro",
     "IDS_LANGUAGE", "1", "[Zelmaro]\nIDS_TIPS=1\nIDS_LANGUAGE=1\n"},
    {"adds a key to an empty section", "[Zelmaro]\n[Other]\n", "Zelmaro", "IDS_TIPS", "2",
     "[Zelmaro]\nIDS_TIPS=2\n[Other]\n"},
    {"adds a missing section at the end", "; only a comment\n[Other]\nk=v", "Zelmaro", "IDS_TIPS", "2",
     "; only a comment\n[Other]\nk=v\n[Zelmaro]\nIDS_TIPS=2\n"},
    {"new lines follow the file's CRLF", "[Other]\r\nk=v\r\n", "Zelmaro", "IDS_TIPS", "2",
     "[Other]\r\nk=v\r\n[Zelmaro]\r\nIDS_TIPS=2\r\n"},
    {"a key in another section is not the one changed", "[Other]\nIDS_TIPS=7\n", "Zelmaro", "IDS_TIPS", "2",
     "[Other]\nIDS_TIPS=7\n[Zelmaro]\nIDS_TIPS=2\n"},
    {"the UTF-8 byte-order mark stays", "\xEF\xBB\xBF[Zelmaro]\nIDS_TIPS=1\n", "Zelmaro", "IDS_TIPS", "é",
     "\xEF\xBB\xBF[Zelmaro]\nIDS_TIPS=é\n"},
    {"an empty value", "[Zelmaro]\nIDS_TIPS=1\n", "Zelmaro", "IDS_TIPS", "", "[Zelmaro]\nIDS_TIPS=\n"},
    {"a UTF-16LE file stays UTF-16LE", utf16le(u"; é\r\n[Zelmaro]\r\nIDS_TIPS=1\r\n"), "Zelmaro", "IDS_LANGUAGE",
     "三", utf16le(u"; é\r\n[Zelmaro]\r\nIDS_TIPS=1\r\nIDS_LANGUAGE=三\r\n")},
    {"a UTF-16LE value is replaced", utf16le(u"[Zelmaro]\nIDS_TIPS = 1 \n[B]\n"), "ZELMARO", "IDS_TIPS", "😀",
     utf16le(u"[Zelmaro]\nIDS_TIPS =😀\n[B]\n")},
    {"a new section in a UTF-16LE file", utf16le(u"[B]\nk=v"), "Zelmaro", "IDS_TIPS", "0",
     utf16le(u"[B]\nk=v\n[Zelmaro]\nIDS_TIPS=0\n")},
};

TEST(WriteProfileString, ChangesOnlyTheKey)
{
    for (const WriteCase& row : kWriteCases) {
        SCOPED_TRACE(::testing::PrintToString(row));
        // A new folder for each row, so the count of entries below starts from nothing and the row
        // without a file really has none.
        PlatformTestFolder folder;
        std::string path = folder.path("settings.ini");
        if (row.before)
            folder.write("settings.ini", *row.before);
        // An ASSERT, because after a failed write the comparisons below would only repeat the
        // failure.
        ASSERT_TRUE(writeProfileString(path, row.section, row.key, row.value)) << std::strerror(errno);
        EXPECT_EQ(PlatformTestFolder::read(path), row.after);
        EXPECT_EQ(readProfileString(path, row.section, row.key, 100), row.value) << "reads back";
        // Nothing but the settings file remains: the temporary file became it.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
            ++entries;
        EXPECT_EQ(entries, 1u);
    }
}

TEST(WriteProfileString, ReplacesTheFileRatherThanWritingIntoIt)
{
    PlatformTestFolder folder;
    std::string path = folder.write("settings.ini", "[Zelmaro]\nIDS_TIPS=1\n");
    // Permissions that a newly created file would not usually get, so they must have been carried
    // over from the old one.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // Keeps hold of the old file itself, whatever the name points to afterwards. Had the writer
    // changed the file in place, the read below would give the new value.
    int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(writeProfileString(path, "Zelmaro", "IDS_TIPS", "2"));
    // A reader that opened the file before the write still sees the whole old content.
    char old[64] = {};
    ssize_t got = ::pread(reader, old, sizeof old, 0);
    ::close(reader);
    // A failed pread gives -1, which must not become a huge length; it is taken as no bytes, and
    // the comparison then fails.
    EXPECT_EQ(std::string(old, got > 0 ? static_cast<std::size_t>(got) : 0), "[Zelmaro]\nIDS_TIPS=1\n");
    EXPECT_EQ(PlatformTestFolder::read(path), "[Zelmaro]\nIDS_TIPS=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type, which st_mode holds beside the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its permissions";
}

TEST(WriteProfileString, RefusesALinkAndLeavesItsTargetAlone)
{
    PlatformTestFolder folder;
    std::string target = folder.write("elsewhere.ini", "[Zelmaro]\nIDS_TIPS=1\n");
    std::string link = folder.path("settings.ini");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // Cleared first, so an ELOOP left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_FALSE(writeProfileString(link, "Zelmaro", "IDS_TIPS", "2"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(PlatformTestFolder::read(target), "[Zelmaro]\nIDS_TIPS=1\n");
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report the target.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself is not replaced";

    // A link whose target is absent must be refused too, and the write must not create that
    // target.
    std::string dangling = folder.path("dangling.ini");
    ASSERT_EQ(::symlink(folder.path("nowhere.ini").c_str(), dangling.c_str()), 0);
    EXPECT_FALSE(writeProfileString(dangling, "Zelmaro", "IDS_TIPS", "2"));
    EXPECT_FALSE(std::filesystem::exists(folder.path("nowhere.ini")));
}

struct RefusedWrite {
    const char* name;
    std::string section;
    std::string key;
    std::string value;
};

TEST(WriteProfileString, RefusesWhatCouldNotBeReadBack)
{
    // Each of these would change its meaning when read back. The value "1\n[Evil]" would start a
    // new section on the next line. The key "IDS_TIPS=2" would give the line "IDS_TIPS=2=1", which
    // reads as the key IDS_TIPS with the value "2=1". The key of two blanks is empty once its
    // blanks are dropped.
    const RefusedWrite rows[] = {
        {"line feed in the value", "Zelmaro", "IDS_TIPS", "1\n[Evil]"},
        {"carriage return in the value", "Zelmaro", "IDS_TIPS", "1\rx=y"},
        {"'=' in the key", "Zelmaro", "IDS_TIPS=2", "1"},
        {"']' in the section", "Zel]maro", "IDS_TIPS", "1"},
        {"empty key", "Zelmaro", "  ", "1"},
        {"empty section", "", "IDS_TIPS", "1"},
        {"key that reads as a comment", "Zelmaro", ";IDS_TIPS", "1"},
    };
    PlatformTestFolder folder;
    std::string path = folder.write("settings.ini", "[Zelmaro]\nIDS_TIPS=0\n");
    for (const RefusedWrite& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before leaves EINVAL behind, so without this a refusal that set no errno would
        // still pass.
        errno = 0;
        EXPECT_FALSE(writeProfileString(path, row.section, row.key, row.value));
        EXPECT_EQ(errno, EINVAL);
        // Checked after every row, as all of them use the same file and a refused write must leave
        // it as it was.
        EXPECT_EQ(PlatformTestFolder::read(path), "[Zelmaro]\nIDS_TIPS=0\n");
    }
}

TEST(WriteProfileString, FailsWithoutAFolderOrOnAFolder)
{
    PlatformTestFolder folder;
    // The missing folder is not created on the way, as the next check shows.
    EXPECT_FALSE(writeProfileString(folder.path("missing/settings.ini"), "Zelmaro", "IDS_TIPS", "1"));
    EXPECT_FALSE(std::filesystem::exists(folder.path("missing")));
    ::mkdir(folder.path("sub").c_str(), 0700);
    EXPECT_FALSE(writeProfileString(folder.path("sub"), "Zelmaro", "IDS_TIPS", "1"));
    EXPECT_TRUE(std::filesystem::is_directory(folder.path("sub")));
}

TEST(WriteProfileString, RespectsAReadOnlyFileAndFolder)
{
    // Root may write in spite of the permission bits, so the refusals expected below would not
    // happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: permissions do not stop the writer";
    PlatformTestFolder folder;
    std::string path = folder.write("settings.ini", "[Zelmaro]\nIDS_TIPS=0\n");
    // The folder still allows writing here, and replacing a file by renaming needs no more than
    // that. The refusal must therefore come from the file's own permissions.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(writeProfileString(path, "Zelmaro", "IDS_TIPS", "1"));
    EXPECT_EQ(PlatformTestFolder::read(path), "[Zelmaro]\nIDS_TIPS=0\n");
    // The file is made writable again, so that the folder is the only obstacle in the second
    // attempt.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    EXPECT_FALSE(writeProfileString(path, "Zelmaro", "IDS_TIPS", "1"));
    ::chmod(folder.path().c_str(), 0755);
    EXPECT_EQ(PlatformTestFolder::read(path), "[Zelmaro]\nIDS_TIPS=0\n");
}

// A write reads the whole file, changes one key and replaces the file. If two ran at once without
// waiting for each other, the later one would put back a text without the other's change. Each
// thread has a key of its own, so a lost change shows as a missing or older value.
TEST(WriteProfileString, KeepsEveryKeyWhenThreadsWriteTogether)
{
    PlatformTestFolder folder;
    // The file does not exist yet, so the threads also compete to create it.
    std::string path = folder.path("settings.ini");
    constexpr int kThreads = 4;
    constexpr int kRounds = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                EXPECT_TRUE(writeProfileString(path, "Zelmaro", "KEY" + std::to_string(t), std::to_string(round)));
        });
    for (std::thread& thread : threads)
        thread.join();
    // The rounds count from 0, so the last value written by each thread is 19.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(readProfileString(path, "Zelmaro", "KEY" + std::to_string(t), 100), std::to_string(kRounds - 1));
}

} // namespace
