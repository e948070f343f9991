// Fuzz target: the profile-string reader and writer on arbitrary file contents. Input: one byte of
// capacity, the section and the key (each ended by a zero byte), then the file's bytes. Invariants: the
// value read is valid UTF-8 and fits the capacity in UTF-16 units without a split character, a larger
// capacity only lengthens it, and a value written is read back as written.

#include "fuzz/fuzz_support.h"
#include "platform/profile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// UTF-16 units of `text` when it is valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF);
// nothing otherwise.
std::optional<std::size_t> utf16Length(const std::string& text)
{
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || at + length > text.size())
            return std::nullopt;
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t next = 1; next < length; ++next) {
            const auto trail = static_cast<unsigned char>(text[at + next]);
            if ((trail & 0xC0) != 0x80)
                return std::nullopt;
            code = (code << 6) | (trail & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        units += code >= 0x10000 ? 2 : 1;
        at += length;
    }
    return units;
}

std::string_view takeField(std::string_view& input)
{
    std::size_t end = input.find('\0');
    std::string_view field = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    FuzzSandbox& sandbox = FuzzSandbox::instance();
    const std::size_t capacity = data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string section(takeField(input));
    const std::string key(takeField(input));
    const std::string file = sandbox.source() + "/settings.ini";
    FUZZ_CHECK(writeWholeFile(file, std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size())),
        "cannot write the file");

    const std::string value = readProfileString(file, section, key, capacity);
    const std::optional<std::size_t> units = utf16Length(value);
    FUZZ_CHECK(units.has_value(), "the value read is not valid UTF-8");
    FUZZ_CHECK(capacity > 0 ? *units <= capacity - 1 : value.empty(), "the value read does not fit its capacity");
    const std::string whole = readProfileString(file, section, key, 4096);
    FUZZ_CHECK(whole.compare(0, value.size(), value) == 0, "a cut value is not the start of the whole value");

    // A plain value (no blanks or quotes at its edges, no line break) must come back as written.
    std::string written = "v";
    for (unsigned char c : key)
        written += (c >= 0x21 && c < 0x7F && c != '"') ? static_cast<char>(c) : 'x';
    if (writeProfileString(file, section, key, written)) {
        const std::string readBack = readProfileString(file, section, key, 4096);
        FUZZ_CHECK(readBack == written, "wrote \"" + written + "\" but read back \"" + readBack + "\"");
    }
    return 0;
}
