/*
 * Turns search text into pattern text in which a letter also matches its accented relatives.
 * literal_pattern walks the text one code point at a time and hands each to append_escaped or
 * append_folded; the latter lower-cases it through mapped and looks up its accent group. The
 * functions keep no state between calls.
 */
#include "search/fold.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>

#include "core/text.hpp"

namespace tovrel::search {

namespace {

constexpr std::array<std::u32string_view, 15> kGroups = {
    U"aàáâãäåāăą", U"cçćĉċč", U"dď",    U"eèéêëēĕėęě", U"gĝğġģ",       U"iìíîïĩīĭįı", U"lĺļľł", U"nñńņň",
    U"oòóôõöøōŏő", U"rŕŗř",   U"sśŝşš", U"tţť",        U"uùúûüũūŭůűų", U"yýÿŷ",       U"zźżž"};

// Returns a string because a full mapping can lengthen: ß in upper case is SS. If ICU fails or
// gives nothing, c comes back unchanged, so the result is never empty.
std::u32string mapped(char32_t c, bool upper) {
  // ASCII maps within ASCII (A-Z to a-z and back) under the root rules used here: ICU is not opened for it.
  if (c < 0x80) {
    if (upper && c >= U'a' && c <= U'z') return std::u32string(1, c - 0x20);
    if (!upper && c >= U'A' && c <= U'Z') return std::u32string(1, c + 0x20);
    return std::u32string(1, c);
  }
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, c);
  UChar dst[16];
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = upper ? u_strToUpper(dst, 16, src, n, "", &err) : u_strToLower(dst, 16, src, n, "", &err);
  if (U_FAILURE(err) || len <= 0) return std::u32string(1, c);
  std::u32string out;
  for (int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(dst, i, len, cp);
    out += static_cast<char32_t>(cp);
  }
  return out;
}

}  // namespace

// The groups hold lower-case letters, so a capital finds none: pass c through first_lower before
// asking.
std::u32string_view accent_group(char32_t c) {
  for (auto g : kGroups)
    if (g.find(c) != std::u32string_view::npos) return g;
  return {};
}

char32_t first_lower(char32_t c) {
  auto l = mapped(c, false);
  return l.empty() ? c : l.front();
}

std::u32string full_lower(char32_t c) { return mapped(c, false); }
std::u32string full_upper(char32_t c) { return mapped(c, true); }

void append_escaped(std::string& out, char32_t c) {
  static constexpr std::u32string_view kSpecial = U"#$&()*+-.?[\\]^{|}~";
  if (kSpecial.find(c) != std::u32string_view::npos) out += '\\';
  text::append_utf8(out, c);
}

// É lower-cases to é and gives [eèéêëēĕėęě]\p{Mn}*, where the trailing marks let an e followed by
// U+0301 match too.
void append_folded(std::string& out, char32_t c) {
  auto group = accent_group(first_lower(c));
  if (group.empty()) {
    append_escaped(out, c);
    return;
  }
  out += '[';
  for (char32_t g : group) text::append_utf8(out, g);
  out += "]\\p{Mn}*";
}

std::string literal_pattern(std::string_view text, bool case_sensitive) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = text::next_code_point(text, pos);
    if (case_sensitive)
      append_escaped(out, c);
    else
      append_folded(out, c);
  }
  return out;
}

}  // namespace tovrel::search
