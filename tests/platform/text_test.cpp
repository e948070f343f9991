/*
 * Checks the readable form of file names, which may hold any bytes. displayText keeps printable
 * valid UTF-8 and turns each other byte into U+FFFD, `x` and two capital hex digits; displayBytes
 * reverses this and rejects text that displayText would not produce. A table fixes single cases,
 * and a large set of generated names then checks that the way back is exact and that no two names
 * look alike.
 */
#include "platform/text.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>

namespace {

const std::string kEsc = "\xEF\xBF\xBD"; // U+FFFD

struct DisplayCase {
    const char* name;
    std::string bytes;
    std::string expected;
};

// Used by PrintToString for the trace of a failing row. Bytes are shown in hex because they may
// not be valid text, and unsigned char keeps 0xE9 from turning into ffffffe9.
std::ostream& operator<<(std::ostream& out, const DisplayCase& row)
{
    out << row.name << ":";
    for (unsigned char c : row.bytes)
        out << ' ' << std::hex << static_cast<int>(c);
    return out;
}

// Must stay below kEsc, as globals in one file are initialised in order and the rows copy it. A
// literal such as "\x9B" "1m" is split because the 1 would be read as part of the hex escape. The
// row with a zero byte gives its length, since the text would otherwise end at that byte.
const std::vector<DisplayCase> kDisplayCases = {
    {"ASCII name with folders", "docs/read me.txt", "docs/read me.txt"},
    {"backslash stays", "dir\\file", "dir\\file"},
    {"valid UTF-8 stays", "photos/été 夏 😀.jpg", "photos/été 夏 😀.jpg"},
    {"a Latin-1 byte", "caf\xE9.txt", "caf" + kEsc + "xE9.txt"},
    {"a CP437 name", "\x81\x94.doc", kEsc + "x81" + kEsc + "x94.doc"},
    {"stray continuation byte", "a\x80z", "a" + kEsc + "x80z"},
    {"overlong slash", "a\xC0\xAF", "a" + kEsc + "xC0" + kEsc + "xAF"},
    {"encoded surrogate", "\xED\xA0\x80", kEsc + "xED" + kEsc + "xA0" + kEsc + "x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", kEsc + "xF4" + kEsc + "x90" + kEsc + "x80" + kEsc + "x80"},
    {"sequence cut at the end", "ok\xE2\x82", "ok" + kEsc + "xE2" + kEsc + "x82"},
    {"sequence cut by ASCII", "\xE2\x82z", kEsc + "xE2" + kEsc + "x82z"},
    {"tab and line feed", "a\tb\nc", "a" + kEsc + "x09b" + kEsc + "x0Ac"},
    {"escape sequence for a terminal", "\x1B[2Jx", kEsc + "x1B[2Jx"},
    {"zero byte", std::string("a\0b", 3), "a" + kEsc + "x00b"},
    {"DEL", "a\x7F", "a" + kEsc + "x7F"},
    {"C1 control CSI", "a\xC2\x9B" "1m", "a" + kEsc + "xC2" + kEsc + "x9B1m"},
    {"literal U+FFFD is escaped too", "a\xEF\xBF\xBD" "x41", "a" + kEsc + "xEF" + kEsc + "xBF" + kEsc + "xBDx41"},
    {"empty", "", ""},
};

TEST(DisplayText, ShowsEveryByteVisibly)
{
    for (const DisplayCase& row : kDisplayCases) {
        SCOPED_TRACE(::testing::PrintToString(row));
        std::string shown = displayText(row.bytes);
        EXPECT_EQ(shown, row.expected);
        EXPECT_TRUE(isValidUtf8(shown));
        EXPECT_EQ(displayBytes(shown), row.bytes);
    }
}

// Every byte string up to two bytes long, and many longer random ones: the display form is valid
// UTF-8 without control characters, and different names never show alike.
TEST(DisplayText, IsInjectiveAndSafeForATerminal)
{
    // The short names alone come to 1 + 256 + 65536 = 65793.
    std::vector<std::string> inputs{""};
    for (int a = 0; a < 256; ++a) {
        inputs.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b)
            inputs.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
    // The fixed seed gives the same names on every run, so a failure can be repeated.
    std::mt19937 random(20261221);
    // Lead and continuation bytes are mixed with an escape character and the `x9` of an escape, so
    // that random names often hold broken sequences or text close to an escape.
    const std::string alphabet = "a/\x80\xBF\xC2\xE2\x82\xAC\xEF\xBF\xBD\xF0\x9F\x98\x80\x1B\xFFx9";
    for (int i = 0; i < 20000; ++i) {
        std::string name;
        std::size_t length = random() % 9;
        for (std::size_t k = 0; k < length; ++k)
            name.push_back(alphabet[random() % alphabet.size()]);
        inputs.push_back(name);
    }
    // Random names can repeat each other or the short ones. The sizes compared at the end mean
    // something only when repeats are dropped first.
    std::set<std::string> distinctInputs(inputs.begin(), inputs.end());
    std::set<std::string> shown;
    for (const std::string& name : distinctInputs) {
        std::string text = displayText(name);
        ASSERT_TRUE(isValidUtf8(text));
        for (unsigned char c : text)
            ASSERT_TRUE(c >= 0x20 && c != 0x7F) << "control byte in the display of a name";
        // C2 80 is U+0080, a control character whose two bytes both pass the loop above.
        ASSERT_EQ(text.find("\xC2\x80"), std::string::npos);
        ASSERT_EQ(displayBytes(text), name);
        shown.insert(text);
    }
    EXPECT_EQ(shown.size(), distinctInputs.size());
}

TEST(DisplayBytes, RejectsTextThatNoNameDisplaysAs)
{
    // Accepting such text would give one name several forms: `A` is shown as itself, so an escaped
    // x41 must not be read as `A` too.
    const std::pair<const char*, std::string> rows[] = {
        {"bare replacement character", "a" + kEsc},
        {"escape without hex", kEsc + "xZ1"},
        {"escape with lower-case hex", kEsc + "xe9"},
        {"escape of a byte that needs none", kEsc + "x41"},
        {"raw control character", "a\tb"},
        {"invalid UTF-8", "caf\xE9"},
    };
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(displayBytes(text), std::nullopt);
    }
}

TEST(IsValidUtf8, AcceptsOnlyShortestForms)
{
    EXPECT_TRUE(isValidUtf8("plain é 夏 😀"));
    EXPECT_TRUE(isValidUtf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF
    // Decoded without a check for length, these bytes would give 0x2F, a slash.
    EXPECT_FALSE(isValidUtf8("\xE0\x80\xAF"));     // overlong
    EXPECT_FALSE(isValidUtf8("\xED\xBF\xBF"));     // surrogate
    EXPECT_FALSE(isValidUtf8("\xF8\x88\x80\x80")); // five-byte lead
    EXPECT_FALSE(isValidUtf8("\xC3"));             // cut
}

} // namespace
