#pragma once
// The accent groups of matching: letters that match each other when a search ignores case and accents,
// and the pieces of pattern text built from them.
#include <string>
#include <string_view>

namespace tovrel::search {

// The group (its letters as UTF-8, base letter first) that holds `c`; empty when none does.
std::u32string_view accent_group(char32_t c);
// The first character of `c`'s full lower-case mapping (c itself when it has none).
char32_t first_lower(char32_t c);
// `c`'s full lower-case and upper-case mappings.
std::u32string full_lower(char32_t c);
std::u32string full_upper(char32_t c);

// Appends `c` escaped for the name and content patterns: each of # $ & ( ) * + - . ? [ \ ] ^ { | } ~
// gets a backslash.
void append_escaped(std::string& out, char32_t c);
// Appends the accent-folded form of `c`: its group as a class followed by any nonspacing marks, or
// `c` escaped when its lower-case form is in no group.
void append_folded(std::string& out, char32_t c);

// The whole text as one pattern: escaped when `case_sensitive`, else folded character by character.
std::string literal_pattern(std::string_view text, bool case_sensitive);

}  // namespace tovrel::search
