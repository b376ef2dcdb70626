/*
 * Builds an extended regular expression by turning each code point of the phrase into an escaped
 * literal or a parenthesised list of alternatives. The variants come from the accent groups and
 * full case mappings of fold.cpp and are spelled out in the pattern.
 */
#include "search/host_pattern.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "search/fold.hpp"

namespace tovrel::search {

namespace {

// Combining diacritical marks U+0300 to U+036F as UTF-8 bytes, any number of them.
constexpr char kMarks[] = "(\xCC[\x80-\xBF]|\xCD[\x80-\xAF])*";

// Unlike append_escaped, this leaves # & - and ~ without a backslash.
void escape(std::string& out, char32_t c) {
  static constexpr std::u32string_view kSpecial = U".[]()*+?{}|^$\\";
  if (kSpecial.find(c) != std::u32string_view::npos) out += '\\';
  text::append_utf8(out, c);
}

}  // namespace

Result<std::string> host_pattern(std::string_view content, bool insensitive) {
  if (content.find('\0') != std::string_view::npos)
    return fail(Error("the search text cannot contain a NUL character"));
  std::string out;
  for (std::size_t pos = 0; pos < content.size();) {
    char32_t c = text::next_code_point(content, pos);
    if (!insensitive) {
      escape(out, c);
      continue;
    }
    auto group = accent_group(first_lower(c));
    std::u32string candidates = group.empty() ? std::u32string(1, c) : std::u32string(group);
    std::u32string alternatives;
    // Drops repeats and keeps the order of arrival: d yields d, D, ď, Ď.
    auto add = [&](char32_t a) {
      if (alternatives.find(a) == std::u32string::npos) alternatives += a;
    };
    for (char32_t g : candidates) {
      add(g);
      for (char32_t l : full_lower(g)) add(l);
      for (char32_t u : full_upper(g)) add(u);
    }
    if (alternatives.size() == 1) {
      escape(out, alternatives.front());
    } else {
      // Alternation, not a bracket class: matched byte by byte, a class would accept one byte of a
      // two-byte letter such as ď.
      out += '(';
      for (std::size_t i = 0; i < alternatives.size(); ++i) {
        if (i) out += '|';
        escape(out, alternatives[i]);
      }
      out += ')';
    }
    if (!group.empty()) out += kMarks;
  }
  return out;
}

std::vector<std::string> grep_pattern_arguments(const std::string& pattern) { return {"-e", pattern}; }

}  // namespace tovrel::search
