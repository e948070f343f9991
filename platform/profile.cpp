/*
 * Looks up and sets single values in INI text, held as 8-bit text or as UTF-16LE, with templates
 * that run the same rules over either unit type. Both directions split the text into classified
 * lines and search them for section and key; a read then takes the value out of the line found,
 * while a write splices new text around offsets into the original. The byte-order mark picks the
 * unit type. Writers hold one lock from reading the old content until the new file replaces it;
 * readers take no lock.
 */
#include "platform/profile.h"

#include "platform/file.h"
#include "platform/profile_internal.h"
#include "platform/text_internal.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace {

// Plain arrays without a terminating zero, so sizeof gives the mark's length directly: 2 and 3
// bytes.
constexpr unsigned char kUtf16LeMark[] = {0xFF, 0xFE};
constexpr unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};

// Line breaks do not count as blanks, and neither does a no-break space, which stays part of a
// name or value.
template <typename Unit>
bool isBlank(Unit c)
{
    return c == Unit(' ') || c == Unit('\t');
}

// The result points into the same storage as `text`, so it must not outlive it. Text made only of
// blanks comes back empty.
template <typename Unit>
std::basic_string_view<Unit> trimmed(std::basic_string_view<Unit> text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The bytes of a multi-byte UTF-8 character lie outside 'A'..'Z', so they pass through unchanged.
template <typename Unit>
Unit foldedAscii(Unit c)
{
    return (c >= Unit('A') && c <= Unit('Z')) ? Unit(c - Unit('A') + Unit('a')) : c;
}

// Names are compared by ASCII case only: the keys are ASCII, and folding other letters would make the
// result depend on a locale.
template <typename Unit>
bool sameName(std::basic_string_view<Unit> a, std::basic_string_view<Unit> b)
{
    // ASCII folding never changes a length, so names of different sizes cannot match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldedAscii(a[i]) != foldedAscii(b[i]))
            return false;
    return true;
}

// Other takes in blank lines, comments, a '[' line without ']' and text without '='. Such lines
// are never matched, but an update still copies them.
enum class LineKind { Other, Section, Key };

// Positions are indexes into the parsed text rather than views, so updatedText can cut the text at
// them. Lines leave no gaps: each starts where the one before says `next`.
struct Line {
    std::size_t start = 0; // first unit of the line
    std::size_t end = 0;   // one past its last unit, line break excluded
    std::size_t next = 0;  // first unit of the following line
    LineKind kind = LineKind::Other;
    std::size_t nameStart = 0, nameEnd = 0;   // section name or key, trimmed
    std::size_t valueStart = 0, valueEnd = 0; // everything after '=' (keys only, not trimmed)
};

// Splits `text` at "\r\n", "\n" or "\r" and classifies each line.
template <typename Unit>
std::vector<Line> parseLines(std::basic_string_view<Unit> text)
{
    std::vector<Line> lines;
    std::size_t position = 0;
    // Each pass moves on by at least one unit, as `next` is past a line break or at the end of the
    // text. A final line break adds no empty line: "a\n" is one line.
    while (position < text.size()) {
        Line line;
        line.start = position;
        std::size_t end = position;
        while (end < text.size() && text[end] != Unit('\n') && text[end] != Unit('\r'))
            ++end;
        line.end = end;
        // "\r\n" must be tested first, or its '\n' would count as an empty line of its own. On a
        // last line without a break `next` equals `end`, which updatedText relies on.
        if (end < text.size() && text[end] == Unit('\r') && end + 1 < text.size() && text[end + 1] == Unit('\n'))
            line.next = end + 2;
        else
            line.next = end < text.size() ? end + 1 : end;

        // Leading blanks are skipped before classifying, so an indented header, comment or key
        // counts like one at the margin.
        std::size_t first = line.start;
        while (first < line.end && isBlank(text[first]))
            ++first;
        std::basic_string_view<Unit> body = text.substr(first, line.end - first);
        if (!body.empty() && body.front() == Unit('[')) {
            std::size_t close = body.find(Unit(']'));
            if (close != std::basic_string_view<Unit>::npos) {
                std::basic_string_view<Unit> inside = body.substr(1, close - 1);
                // trimmed() gives only the name's length; `lead` finds where it starts. For "[ Ab
                // ]" `lead` is 1, so the name runs from 2 to 4. Whatever follows ']' is ignored.
                std::size_t lead = 0;
                while (lead < inside.size() && isBlank(inside[lead]))
                    ++lead;
                std::basic_string_view<Unit> name = trimmed(inside);
                line.kind = LineKind::Section;
                line.nameStart = first + 1 + lead;
                line.nameEnd = line.nameStart + name.size();
            }
        } else if (!body.empty() && body.front() != Unit(';')) {
            // The first '=' divides the line, so "a=b=c" is key "a" with value "b=c". In "  Key =
            // 5" `first` is 2 and `equals` is 4: the name spans 2 to 5 and the value 7 to 9, its
            // leading blank included.
            std::size_t equals = body.find(Unit('='));
            if (equals != std::basic_string_view<Unit>::npos) {
                std::basic_string_view<Unit> name = trimmed(body.substr(0, equals));
                line.kind = LineKind::Key;
                line.nameStart = first;
                line.nameEnd = first + name.size();
                line.valueStart = first + equals + 1;
                line.valueEnd = line.end;
            }
        }
        lines.push_back(line);
        position = line.next;
    }
    return lines;
}

// When `keyLine` is set the search stopped there, so `sectionLastLine` may fall short of the
// section's real end. It is meant for use only when no key was found.
struct Match {
    std::optional<std::size_t> keyLine;     // first key line that matches
    std::optional<std::size_t> sectionLine; // header of the first section that matches
    std::size_t sectionLastLine = 0;        // last line of that section that is not blank
};

// A section name may occur more than once: the key is looked for in every such section in file
// order, but only the first is recorded as the place for a new key.
template <typename Unit>
Match findKey(std::basic_string_view<Unit> text, const std::vector<Line>& lines,
              std::basic_string_view<Unit> section, std::basic_string_view<Unit> key)
{
    Match match;
    bool inSection = false;
    bool inFirstSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == LineKind::Section) {
            inSection = sameName(text.substr(line.nameStart, line.nameEnd - line.nameStart), section);
            inFirstSection = inSection && !match.sectionLine;
            if (inFirstSection) {
                match.sectionLine = i;
                match.sectionLastLine = i;
            }
            continue;
        }
        // Comments count as content, blank lines do not. With "[A]", "x=1", an empty line and
        // "[B]", the last line of A is "x=1", so a new key lands before the empty line.
        if (inFirstSection && !trimmed(text.substr(line.start, line.end - line.start)).empty())
            match.sectionLastLine = i;
        if (inSection && line.kind == LineKind::Key
            && sameName(text.substr(line.nameStart, line.nameEnd - line.nameStart), key)) {
            match.keyLine = i;
            return match;
        }
    }
    return match;
}

// Blanks go first, then the quotes, so blanks inside the quotes survive. The size check keeps a
// lone '"' as it is, while '""' gives the empty text.
template <typename Unit>
std::basic_string_view<Unit> valueOf(std::basic_string_view<Unit> text, const Line& line)
{
    std::basic_string_view<Unit> value = trimmed(text.substr(line.valueStart, line.valueEnd - line.valueStart));
    if (value.size() >= 2 && value.front() == Unit('"') && value.back() == Unit('"'))
        value = value.substr(1, value.size() - 2);
    return value;
}

// The whole file, or nothing when it cannot be read. Follows links: reading settings through a link
// changes nothing.
std::optional<std::string> readWholeFile(const std::string& path)
{
    File file = openForReading(path);
    if (!file.isOpen())
        return std::nullopt;
    std::string bytes;
    // INI files are small; 64 KiB per read keeps the number of calls low without a large buffer.
    constexpr std::size_t kChunkBytes = 64 * 1024;
    for (;;) {
        // The buffer grows by a full chunk before the read and is cut back to what arrived. A
        // short read is taken as the end or a failure, told apart by error(). A file of exactly
        // 65536 bytes takes a second read, which brings nothing and ends the loop.
        std::size_t had = bytes.size();
        bytes.resize(had + kChunkBytes);
        std::size_t got = file.readAt(had, bytes.data() + had, kChunkBytes);
        bytes.resize(had + got);
        if (got < kChunkBytes) {
            if (file.error() != 0) {
                errno = file.error();
                return std::nullopt;
            }
            return bytes;
        }
    }
}

// The size is tested before the view of `length` bytes is made, so text shorter than the mark is
// never read past its end. Empty text carries no mark and is handled as 8-bit text.
bool startsWith(std::string_view bytes, const unsigned char* mark, std::size_t length)
{
    return bytes.size() >= length && std::string_view(bytes.data(), length) == std::string_view(reinterpret_cast<const char*>(mark), length);
}

// Units are built byte by byte, so the result does not depend on the machine's byte order: 0x41
// 0x04 gives 0x0441. The casts to unsigned char stop bytes from 0x80 up from being sign-extended.
// An odd last byte is left out here; writeProfileString puts it back.
std::u16string unitsFromUtf16Le(std::string_view bytes)
{
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i])
                                         | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return units;
}

void appendUtf16Le(std::string& bytes, std::u16string_view units)
{
    for (char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
}

// Cuts UTF-16 text to at most `limit` units without separating the halves of a surrogate pair.
std::u16string_view cutUnits(std::u16string_view units, std::size_t limit)
{
    if (units.size() <= limit)
        return units;
    std::size_t cut = limit;
    // A high surrogate as the last unit kept would lose its partner, so it goes too. With a limit
    // of 3 and the units 'a', 'b', 0xD83D, 0xDE00, the cut falls back to 2.
    if (cut > 0 && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF)
        --cut;
    return units.substr(0, cut);
}

// The view returned points into `text`, so the caller must copy it before the text goes away.
template <typename Unit>
std::optional<std::basic_string_view<Unit>> lookUp(std::basic_string_view<Unit> text,
                                                   std::basic_string_view<Unit> section,
                                                   std::basic_string_view<Unit> key)
{
    std::vector<Line> lines = parseLines(text);
    Match match = findKey(text, lines, section, key);
    if (!match.keyLine)
        return std::nullopt;
    return valueOf(text, lines[*match.keyLine]);
}

std::string_view trimmedName(std::string_view name)
{
    return trimmed(name);
}

} // namespace

// An unreadable file and a missing key look the same to the caller: both give the empty text.
std::string readProfileString(const std::string& file, std::string_view section, std::string_view key,
                              std::size_t capacity)
{
    std::optional<std::string> bytes = readWholeFile(file);
    if (!bytes)
        return {};
    return profileStringFromText(*bytes, section, key, capacity);
}

std::string profileStringFromText(std::string_view bytes, std::string_view section, std::string_view key,
                                  std::size_t capacity)
{
    // A capacity of 1 has room for the terminating zero alone, and 0 would wrap around in
    // `capacity - 1` below.
    if (capacity <= 1)
        return {};
    section = trimmedName(section);
    key = trimmedName(key);
    // Without this check an empty section name would match a "[]" header, and an empty key a line
    // such as "=x".
    if (section.empty() || key.empty())
        return {};
    std::u16string value;
    if (startsWith(bytes, kUtf16LeMark, sizeof kUtf16LeMark)) {
        std::u16string units = unitsFromUtf16Le(bytes.substr(sizeof kUtf16LeMark));
        std::u16string wantedSection = text_internal::utf16FromUtf8(section);
        std::u16string wantedKey = text_internal::utf16FromUtf8(key);
        auto found = lookUp<char16_t>(units, wantedSection, wantedKey);
        if (!found)
            return {};
        // Copied here because `found` points into `units`, which ends with this block.
        value = *found;
    } else {
        std::string_view text = bytes;
        if (startsWith(text, kUtf8Mark, sizeof kUtf8Mark))
            text.remove_prefix(sizeof kUtf8Mark);
        auto found = lookUp<char>(text, section, key);
        if (!found)
            return {};
        // 8-bit text is converted as well, because `capacity` counts UTF-16 units whatever the
        // file's encoding.
        value = text_internal::utf16FromUtf8(*found);
    }
    return text_internal::utf8FromUtf16(cutUnits(value, capacity - 1));
}

namespace {

// The first line break in the text sets the style for added lines; text without any gets "\n". The
// arrays are static because the view returned points into them.
template <typename Unit>
std::basic_string_view<Unit> lineBreakOf(std::basic_string_view<Unit> text)
{
    static constexpr Unit kCrLf[] = {Unit('\r'), Unit('\n')};
    static constexpr Unit kLf[] = {Unit('\n')};
    static constexpr Unit kCr[] = {Unit('\r')};
    std::size_t at = 0;
    while (at < text.size() && text[at] != Unit('\n') && text[at] != Unit('\r'))
        ++at;
    if (at < text.size() && text[at] == Unit('\r'))
        return (at + 1 < text.size() && text[at + 1] == Unit('\n')) ? std::basic_string_view<Unit>(kCrLf, 2)
                                                                     : std::basic_string_view<Unit>(kCr, 1);
    return std::basic_string_view<Unit>(kLf, 1);
}

// `text` with `key` in `section` set to `value`; everything else is kept unit for unit.
template <typename Unit>
std::basic_string<Unit> updatedText(std::basic_string_view<Unit> text, std::basic_string_view<Unit> section,
                                    std::basic_string_view<Unit> key, std::basic_string_view<Unit> value)
{
    std::vector<Line> lines = parseLines(text);
    Match match = findKey(text, lines, section, key);
    std::basic_string_view<Unit> lineBreak = lineBreakOf(text);
    std::basic_string<Unit> result;
    if (match.keyLine) {
        const Line& line = lines[*match.keyLine];
        // All between '=' and the line break is replaced, old blanks and quotes included, and the
        // break itself is kept: "Key = 5\r\n" set to 7 becomes "Key =7\r\n".
        result.append(text.substr(0, line.valueStart));
        result.append(value);
        result.append(text.substr(line.end));
        return result;
    }
    std::basic_string<Unit> keyLine(key);
    keyLine.push_back(Unit('='));
    keyLine.append(value);
    if (match.sectionLine) {
        // The new line goes right after the section's last line with content. Adding y=2 to
        // "[A]\nx=1" finds `next` and `end` both at 7, so a break is added first, giving
        // "[A]\nx=1\ny=2\n".
        const Line& last = lines[match.sectionLastLine];
        result.append(text.substr(0, last.next));
        if (last.next == last.end) // the section's last line ends the file without a line break
            result.append(lineBreak);
        result.append(keyLine);
        result.append(lineBreak);
        result.append(text.substr(last.next));
        return result;
    }
    result.append(text);
    // The header must start a line of its own, or it would run on from an unfinished last line and
    // not be seen as a section. Empty text needs no break before it.
    if (!text.empty() && text.back() != Unit('\n') && text.back() != Unit('\r'))
        result.append(lineBreak);
    result.push_back(Unit('['));
    result.append(section);
    result.push_back(Unit(']'));
    result.append(lineBreak);
    result.append(keyLine);
    result.append(lineBreak);
    return result;
}

// Expects section and key already trimmed, so that key.front() is the character parseLines would
// classify the line by.
bool validNames(std::string_view section, std::string_view key, std::string_view value)
{
    auto hasBreak = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
    if (section.empty() || key.empty() || hasBreak(section) || hasBreak(key) || hasBreak(value))
        return false;
    if (section.find(']') != std::string_view::npos)
        return false;
    // A key "a=b" set to 1 would be written as "a=b=1" and read back as key "a" with value "b=1".
    // A leading ';' or '[' would keep the line from being taken as a key at all. The empty check
    // above makes front() valid.
    if (key.find('=') != std::string_view::npos || key.front() == ';' || key.front() == '[')
        return false;
    return true;
}

// The generator is seeded once and shared by all calls; drawing a number changes its state, hence
// the lock. The 12 digits use the low 48 bits, lowest four first.
std::string randomSuffix()
{
    static std::mutex lock;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> guard(lock);
    constexpr char kDigits[] = "0123456789abcdef";
    std::uint64_t bits = generator();
    std::string suffix;
    for (int i = 0; i < 12; ++i, bits >>= 4)
        suffix.push_back(kDigits[bits & 0xF]);
    return suffix;
}

// Writes `bytes` to a new file beside `path` and puts it in place of `path`. The new file is created
// exclusively, so an existing file or a planted link of that name is never written through.
bool replaceFile(const std::string& path, const std::string& bytes, const profile_internal::ExistingProfile& existing)
{
    std::string folder = folderOf(path);
    std::string base = fileNameOf(path);
    // Names are random, so a clash means someone else's file; a hundred tries make a lasting clash
    // a sign of something wrong rather than bad luck.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For "settings.ini" the name has the form ".settings.ini.<12 hex digits>.tmp", in the
        // same folder so that the file can later take the old one's place.
        std::string temporary = joinPath(folder, "." + base + "." + randomSuffix() + ".tmp");
        File file = createExclusive(temporary);
        if (!file.isOpen()) {
            // Only a name clash is worth another try; an error such as a folder without write
            // permission would come back each time.
            if (file.error() == EEXIST)
                continue;
            errno = file.error();
            return false;
        }
        if (!file.writeAll(bytes.data(), bytes.size())) {
            // The error is saved first and set last, since closing and removing the file may
            // change errno.
            int error = file.error();
            file.close();
            removeFile(temporary);
            errno = error;
            return false;
        }
        // The new file is handed over still open, with what readForUpdate recorded about the old
        // one; the outcome of that step is the outcome of the whole write.
        return profile_internal::commitReplacement(file, temporary, path, existing);
    }
    errno = EEXIST;
    return false;
}

// One writer at a time inside the process: two threads changing different keys of one file must not
// lose either change.
std::mutex writeLock;

} // namespace

bool writeProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value)
{
    // Trimming comes before the check, so a name made only of blanks is refused as empty.
    section = trimmedName(section);
    key = trimmedName(key);
    if (file.empty() || !validNames(section, key, value)) {
        errno = EINVAL;
        return false;
    }
    // Taken before the file is read, because the new content is computed from those bytes. If it
    // covered only the replacement, two threads could start from the same old content and the
    // later one would undo the earlier one's key.
    std::lock_guard<std::mutex> guard(writeLock);

    profile_internal::ExistingProfile existing;
    if (!profile_internal::readForUpdate(file, existing))
        return false;
    // The views made below point into `existing`, which stays unchanged until replaceFile is done.
    const std::string& bytes = existing.bytes;

    std::string updated;
    // The encoding is that of the present content; content without a mark, empty content included,
    // is written as UTF-8 without adding one.
    if (startsWith(bytes, kUtf16LeMark, sizeof kUtf16LeMark)) {
        std::string_view body = std::string_view(bytes).substr(sizeof kUtf16LeMark);
        std::u16string units = unitsFromUtf16Le(body);
        std::u16string wantedSection = text_internal::utf16FromUtf8(section);
        std::u16string wantedKey = text_internal::utf16FromUtf8(key);
        std::u16string newValue = text_internal::utf16FromUtf8(value);
        std::u16string result = updatedText<char16_t>(units, wantedSection, wantedKey, newValue);
        updated.append(reinterpret_cast<const char*>(kUtf16LeMark), sizeof kUtf16LeMark);
        appendUtf16Le(updated, result);
        // A body of 7 bytes yields 3 units, and the seventh byte is put back after the updated
        // text.
        if (body.size() % 2 != 0) // a stray last byte is not ours to drop
            updated.push_back(body.back());
    } else {
        std::string_view text = bytes;
        // Stays empty when the file has no mark, so appending it then adds nothing.
        std::string_view mark;
        if (startsWith(text, kUtf8Mark, sizeof kUtf8Mark)) {
            mark = text.substr(0, sizeof kUtf8Mark);
            text.remove_prefix(sizeof kUtf8Mark);
        }
        updated.append(mark);
        updated.append(updatedText<char>(text, section, key, value));
    }
    return replaceFile(file, updated, existing);
}
