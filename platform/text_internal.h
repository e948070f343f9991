#pragma once
// UTF-8 and UTF-16 helpers shared by the profile reader and the text conversion. Not for other folders.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text_internal {

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it does not start with one.
// `codePoint` receives the decoded value when the length is not 0.
std::size_t validSequenceLength(std::string_view bytes, char32_t& codePoint);

// Appends the UTF-8 form of `codePoint` (assumed a scalar value).
void appendUtf8(std::string& out, char32_t codePoint);

// UTF-8 from 8-bit text: valid sequences copied, every other byte replaced by U+FFFD.
std::string utf8FromBytesReplacing(std::string_view bytes);

// UTF-8 from UTF-16 code units; an unpaired surrogate becomes U+FFFD.
std::string utf8FromUtf16(std::u16string_view units);

// UTF-16 code units from UTF-8 text; invalid bytes become U+FFFD.
std::u16string utf16FromUtf8(std::string_view text);

} // namespace text_internal
