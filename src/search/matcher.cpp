/*
 * Compiles a query's text into RE2 patterns, tests names against them and ranks the names that
 * pass. NameMatcher::make translates the text by mode into pattern sources and compiles each one;
 * is_match then needs all of them to hit, and quality rates where each hit lies in the name. The
 * score function adds recency, depth and name length to that quality. Lengths and positions are in
 * bytes of UTF-8, except where code points are decoded.
 */
#include "search/matcher.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

#include "core/text.hpp"
#include "search/fold.hpp"

namespace tovrel::search {

namespace {

// Letters and every kind of number count, so '_', '-', '.' and a space are word breaks for rate.
bool alphanumeric(char32_t c) {
  if (u_isUAlphabetic(static_cast<UChar32>(c))) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The code point that ends just before byte `at`.
char32_t before(std::string_view s, std::size_t at) {
  // `at` must be above 0. Steps back over continuation bytes, four bytes at most: for "é" (C3 A9)
  // and `at` 2 it goes from A9 to C3.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && at - start < 4) --start;
  std::size_t pos = start;
  return text::next_code_point(s, pos);
}

// Rates the leftmost match only. In "report.txt" (stem_end 6) "report" gives 1000, "rep" 600,
// "txt" 400 as it follows a dot, and "port" 200.
int rate(const Pattern& p, std::string_view name, std::size_t stem_end) {
  re2::StringPiece match;
  if (!p->Match(re2::StringPiece(name.data(), name.size()), 0, name.size(), re2::RE2::UNANCHORED, &match, 1)) return 0;
  const std::size_t start = static_cast<std::size_t>(match.data() - name.data());
  const std::size_t end = start + match.size();
  if (start == 0) return end == name.size() || end == stem_end ? 1000 : 600;
  char32_t prev = before(name, start);
  std::size_t pos = start;
  char32_t first = text::next_code_point(name, pos);
  if (!alphanumeric(prev)) return 400;
  // A change from lower to upper case starts a word too: "report" in "myReport" gives 400 when
  // case is ignored.
  if (u_isULowercase(static_cast<UChar32>(prev)) && u_isUUppercase(static_cast<UChar32>(first))) return 400;
  return 200;
}

}  // namespace

Result<void> check_length(std::string_view text) {
  if (text.size() > kMaxPattern) return fail(Error(kTooLong));
  return {};
}

Result<Pattern> compile(const std::string& pattern, bool case_sensitive) {
  re2::RE2::Options options;
  options.set_case_sensitive(case_sensitive);
  // A bad pattern is reported through the result below, not in RE2's log.
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);  // a 4,096-character text folds into a long pattern
  auto re = std::make_shared<const re2::RE2>(pattern, options);
  if (!re->ok()) return fail(Error(re->error()));
  return Pattern(std::move(re));
}

bool found(const Pattern& p, std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *p);
}

Result<NameMatcher> NameMatcher::make(std::string_view text, std::string_view mode, bool case_sensitive) {
  TRY(check_length(text));
  std::vector<std::string> sources;
  NameMatcher m;
  if (mode == "glob") {
    std::string p = "^";
    for (std::size_t pos = 0; pos < text.size();) {
      char32_t c = text::next_code_point(text, pos);
      // The s flag lets the dot match a newline too, which a file name may contain.
      if (c == U'*')
        p += "(?s:.*)";
      else if (c == U'?')
        p += "(?s:.)";
      else if (case_sensitive)
        append_escaped(p, c);
      else
        append_folded(p, c);
    }
    p += "$";
    sources.push_back(std::move(p));
  } else if (mode == "regex") {
    sources.emplace_back(text);
  } else if (mode == "contains") {
    m.contains_ = true;
    std::string term;
    auto flush = [&] {
      // Runs of white space give no empty terms; text of white space alone leaves no patterns at
      // all.
      if (!term.empty()) sources.push_back(literal_pattern(term, case_sensitive));
      term.clear();
    };
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t at = pos;
      char32_t c = text::next_code_point(text, pos);
      if (text::is_white_space(c))
        flush();
      else
        term.append(text.substr(at, pos - at));
    }
    // The last term has no white space after it to end it.
    flush();
  } else {
    return fail(Error("unknown matching mode"));
  }
  for (const auto& s : sources) m.patterns_.push_back(TRY(compile(s, case_sensitive)));
  return m;
}

// Terms are tested independently, so their order in the name does not matter and they may overlap.
bool NameMatcher::is_match(std::string_view name) const {
  return std::ranges::all_of(patterns_, [&](const Pattern& p) { return found(p, name); });
}

int NameMatcher::quality(std::string_view name) const {
  if (!contains_ || patterns_.empty()) return 200;
  const auto dot = name.rfind('.');
  // A dot at position 0 starts no extension: the stem of ".bashrc" is the whole name, that of
  // "a.tar.gz" is "a.tar".
  const std::size_t stem_end = dot != std::string_view::npos && dot > 0 ? dot : name.size();
  long sum = 0;
  for (const auto& p : patterns_) sum += rate(p, name, stem_end);
  // For the terms "foo bar" and the name "foo-bar.txt" this is (600 + 400) / 2 = 500.
  return static_cast<int>(sum / static_cast<long>(patterns_.size()));
}

Result<std::vector<Pattern>> ignore_matchers(const std::vector<std::string>& items, bool case_sensitive) {
  std::vector<Pattern> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto m = TRY(NameMatcher::make(item, "glob", case_sensitive));
    // Glob mode makes exactly one pattern, even for an empty item, so front() is valid.
    out.push_back(m.patterns().front());
  }
  return out;
}

// Quality 1000, an age below 86,400,000, depth 2 and the name "report.txt" give 1000 + 80 - 30 -
// 10 + 40 = 1080. An entry without a modification time gets no bonus.
std::int32_t score(int quality, const vfs::FileMeta& entry, std::uint64_t depth, std::int64_t now) {
  int recency = 0;
  if (entry.modified) {
    std::int64_t age = 0;
    // On overflow the age is pinned to the end it ran past: a far future time counts as recent, a
    // far past one as old.
    if (__builtin_sub_overflow(now, *entry.modified, &age))
      age = *entry.modified > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    if (age < 86'400'000)
      recency = 80;
    else if (age < 604'800'000)
      recency = 50;
    else if (age < 2'592'000'000)
      recency = 25;
  }
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < entry.name.size() && chars < 40; ++chars)
    (void)text::next_code_point(entry.name, pos);
  // Capped before the subtraction, so a huge depth cannot overflow the int.
  const auto levels = static_cast<int>(std::min<std::uint64_t>(depth, 20));
  return quality + recency - 15 * levels - static_cast<int>(chars) + 40;
}

}  // namespace tovrel::search
