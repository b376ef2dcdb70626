#pragma once
// Unicode text helpers. User text is never case-mapped or trimmed with the C library's ASCII functions.
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrel::text {

// Full Unicode lower-case mapping (ICU root locale).
std::string to_lower(std::string_view utf8);
// Bytes as UTF-8 text; invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The reversible text form of a name or path of the system, which may hold any bytes: each byte that
// is not part of valid UTF-8 becomes the code point U+10FF00 + byte (the end of the supplementary
// private-use area, valid UTF-8 itself), and a code point of that range met in the bytes is written
// the same way, byte by byte, so that `bytes_of_text` gives back exactly the bytes. Valid UTF-8
// without that range comes back unchanged.
inline constexpr char32_t kByteEscapeBase = 0x10FF00;
std::string text_of_bytes(std::string_view bytes);
// The bytes a text form stands for: every code point U+10FF80..U+10FFFF becomes its low byte; all else
// is kept as it stands (also U+10FF00..U+10FF7F, which text_of_bytes never writes as an escape, and
// bytes that are not UTF-8).
std::string bytes_of_text(std::string_view text);
// Whether the bytes are UTF-8 that `text_of_bytes` gives back unchanged.
bool is_plain_text(std::string_view bytes);
// Removes Unicode White_Space at both ends.
std::string_view trim(std::string_view utf8);
bool is_white_space(char32_t cp);
// A code point a debug form shows as is (not a control, format, unassigned, private-use, separator
// other than the space, or surrogate).
bool is_printable(char32_t cp);
// A combining mark (Grapheme_Extend).
bool is_grapheme_extend(char32_t cp);

// Decodes one code point of valid UTF-8 at `pos`, advancing it; U+FFFD and one byte on invalid input.
char32_t next_code_point(std::string_view utf8, size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// ASCII letters lowered, every other byte as it stands.
std::string ascii_lower(std::string_view s);
// Equal once ASCII letters are lowered.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace tovrel::text
