/*
 * Converts between UTF-8, UTF-16 and a reversible display form of arbitrary bytes. Everything that
 * reads UTF-8 steps through it with validSequenceLength, which returns 0 for a bad start, and each
 * caller decides what that means: a replacement character, an escape or a refusal. displayText
 * writes the display form, and displayBytes turns it back, checking its result by running
 * displayText again.
 */
#include "platform/text.h"

#include "platform/text_internal.h"

namespace text_internal {

// Decodes the sequence at the front of `bytes` and returns its length, or 0 when it is empty, cut
// short or malformed; `codePoint` is written only on success. For E2 82 AC the lead gives 2, the
// next byte makes it 0x82 and the last 0x20AC, so the result is 3.
std::size_t validSequenceLength(std::string_view bytes, char32_t& codePoint)
{
    if (bytes.empty())
        return 0;
    auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byteAt(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0; // continuation byte, C0/C1 overlong lead, or F5..FF
    }
    if (bytes.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byteAt(i);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 is an overlong zero, ED A0 80 decodes to
    // the surrogate D800, and F4 90 80 80 decodes to 0x110000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

// Does no checking of its own: a surrogate would be encoded like any other value, so callers
// replace unpaired ones first.
void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

std::string utf8FromBytesReplacing(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t codePoint = 0;
        std::size_t length = validSequenceLength(bytes, codePoint);
        if (length == 0) {
            appendUtf8(out, 0xFFFD);
            // Skipping a single byte lets decoding resume at the next one, so E2 82 41 gives two
            // replacement characters and then "A".
            length = 1;
        } else {
            out.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    return out;
}

std::string utf8FromUtf16(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        // A high surrogate counts only with a low one right after it; the bounds test must precede
        // the look at the next unit.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00
            && units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string utf16FromUtf8(std::string_view text)
{
    std::u16string out;
    // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t codePoint = 0;
        std::size_t length = validSequenceLength(text, codePoint);
        if (length == 0) {
            codePoint = 0xFFFD;
            length = 1;
        }
        if (codePoint >= 0x10000) {
            // For 0x1F600 the offset is 0xF600: its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(codePoint));
        }
        text.remove_prefix(length);
    }
    return out;
}

} // namespace text_internal

namespace {

using text_internal::validSequenceLength;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes the introducer, an "x" and always two digits, so 0x1B ends in "x1B" and the reader needs
// no terminator.
void appendEscapedByte(std::string& out, unsigned char byte)
{
    out.append(kEscapeIntroducer);
    out.push_back('x');
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0F]);
}

// Code points that a terminal would act on rather than show (C0, DEL, C1), and the introducer itself,
// which must never stand for itself or the mapping would not be reversible.
bool needsEscape(char32_t codePoint)
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0xFFFD;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // only upper case is ever written; accepting lower case would give two spellings
}

} // namespace

// Valid printable text passes unchanged; malformed bytes and code points that need it are escaped
// byte by byte, so no input byte is lost and displayBytes can restore the exact input.
std::string displayText(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t codePoint = 0;
        std::size_t length = validSequenceLength(bytes, codePoint);
        if (length == 0) {
            appendEscapedByte(out, static_cast<unsigned char>(bytes.front()));
            length = 1;
        } else if (needsEscape(codePoint)) {
            // Every byte of the sequence is escaped, so a C1 control such as C2 85 becomes two
            // escapes.
            for (std::size_t i = 0; i < length; ++i)
                appendEscapedByte(out, static_cast<unsigned char>(bytes[i]));
        } else {
            out.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    return out;
}

// Accepts only text that displayText could have written and returns nullopt for anything else;
// empty text gives an empty string.
std::optional<std::string> displayBytes(std::string_view text)
{
    // The loop consumes `text`, and the final comparison needs all of it.
    const std::string_view whole = text;
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        if (text.substr(0, kEscapeIntroducer.size()) == kEscapeIntroducer) {
            text.remove_prefix(kEscapeIntroducer.size());
            // The size test guards the reads of the two digits below.
            if (text.size() < 3 || text[0] != 'x')
                return std::nullopt;
            int high = hexValue(text[1]);
            int low = hexValue(text[2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // "1B" gives 1 * 16 + 11 = 27. The byte need not be valid UTF-8 by itself, since
            // escapes stand for raw bytes.
            out.push_back(static_cast<char>(high * 16 + low));
            text.remove_prefix(3);
            continue;
        }
        char32_t codePoint = 0;
        std::size_t length = validSequenceLength(text, codePoint);
        // Malformed bytes and controls never appear bare in the display form.
        if (length == 0 || needsEscape(codePoint))
            return std::nullopt;
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    // An escape is only ever written for a byte that needed it; accepting a spelled-out "A" would let
    // two texts stand for one name.
    if (displayText(out) != whole)
        return std::nullopt;
    return out;
}

// Empty input is valid, and the first malformed sequence ends the scan.
bool isValidUtf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        char32_t codePoint = 0;
        std::size_t length = validSequenceLength(bytes, codePoint);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}
