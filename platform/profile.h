#pragma once
// Profile strings: the small INI files beside the program (settings.ini, Lang/*.INI) read and written
// by the platform's INI rules. Section and key names match without regard to ASCII letter case; a value
// runs to the end of its line, without the blanks (spaces, tabs) around it and without one pair of
// enclosing double quotes; lines starting with ';' and lines without '=' are ignored; the first matching
// key wins. A file beginning with the UTF-16LE byte-order mark is UTF-16LE text, any other file is
// 8-bit text in UTF-8 (a UTF-8 byte-order mark is skipped). Any thread may call these; nothing here
// reports to the user.

#include <cstddef>
#include <string>
#include <string_view>

// The value of `key` in `section` of `file`, as UTF-8, cut to `capacity` − 1 characters: `capacity` is
// the size of the caller's text buffer in UTF-16 code units, the terminating zero included, and a cut
// never splits a character. A missing or unreadable file, section or key gives the empty text, as does a
// capacity of 0 or 1. Bytes of an 8-bit file that are not UTF-8 read as U+FFFD.
std::string readProfileString(const std::string& file, std::string_view section, std::string_view key,
                              std::size_t capacity);
// The same lookup in the bytes of such a file held in memory (texts built into a program).
std::string profileStringFromText(std::string_view bytes, std::string_view section, std::string_view key,
                                  std::size_t capacity);

// Sets `key` in `section` of `file` to `value` (UTF-8). An existing key keeps its line and spelling and
// gets the new value; a missing key is added as the section's last line; a missing section is added at
// the end; a missing file is created. Everything else in the file stays byte for byte, and a UTF-16LE
// file stays UTF-16LE. The file is replaced as a whole (a new file in the same folder, flushed, then
// renamed over the old one), so a reader sees either the old or the new content and a failure leaves
// the old file untouched. Returns false with errno set when the file is a link (ELOOP) or not a regular
// file (EINVAL), is read-only (EACCES), its folder cannot be written, or the write fails; also (EINVAL)
// when a name or the value holds a line break, the key holds '=' or the section ']' or either is empty,
// as they could not be read back.
bool writeProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value);
