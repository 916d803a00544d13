#pragma once
// Ordering of version texts: runs of digits compare by their value ("1.10" after "1.9"),
// everything else byte by byte; a text that is a prefix of the other orders first.
#include <string_view>

int compareVersions(std::string_view a, std::string_view b);  // <0, 0 or >0

// At most `maxBytes` bytes of `text`, never cutting a UTF-8 sequence in two.
std::string_view cutUtf8(std::string_view text, size_t maxBytes);
