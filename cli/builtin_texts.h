#pragma once
// The English language file as it stood when zolvex-cli was built: the texts it shows when the
// Lang/English.INI beside it is missing or cannot be read (a program copied on its own), so that a
// message never reads as its bare key.

#include <string_view>

extern const std::string_view kBuiltInEnglishTexts;
