#pragma once
// Entry names and other bytes from outside turned into text. On this platform the ANSI code page is
// UTF-8; bytes that are not valid UTF-8 are kept visible and lossless, so two different byte strings
// never give the same text. Used by the scans (name comparisons), the CLI (printing) and the shell (lists).

#include <optional>
#include <string>
#include <string_view>

// The escape introducer: U+FFFD REPLACEMENT CHARACTER, followed by "x" and two upper-case hex digits that
// give one byte of the original.
inline constexpr std::string_view kEscapeIntroducer = "\xEF\xBF\xBD";

// `bytes` as valid UTF-8 for a terminal or a widget. Valid UTF-8 passes through unchanged, except that
// each byte of a control character (C0, DEL, C1) and of a literal U+FFFD is written as U+FFFD "xHH";
// every byte that does not belong to a valid UTF-8 sequence (stray continuation byte, overlong form,
// surrogate, code point above U+10FFFF, cut sequence) is written the same way. A zero byte gives
// U+FFFD "x00". The mapping is injective: displayBytes() gives the original back.
std::string displayText(std::string_view bytes);

// The bytes that displayText() turned into `text`; empty optional when `text` is not such an output
// (invalid UTF-8, a bare U+FFFD, an escape without its two hex digits).
std::optional<std::string> displayBytes(std::string_view text);

// True when `bytes` is well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Names as text compare exactly when their bytes compare exactly (the mapping above is injective), so
// the comparison form of a name is its bytes: compare them with ==, never their display forms folded.
