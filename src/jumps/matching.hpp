#pragma once
// Matching typed fragments against the path of a visited folder: exactly, or with a few typing errors
// (a wrong, missing, extra or swapped character), case-insensitively by the Unicode rules. Highlight
// ranges count UTF-16 code units of the displayed path, as the page measures text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrel::jumps::matching {

// One folded character and the UTF-16 range [start, end) of the displayed character it came from.
struct Folded {
  std::vector<char32_t> chars;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
};

// A path in drive form: two backslashes first, or an ASCII letter and a colon.
bool drive_form(std::string_view display);
// Each character lower-cased on its own (one may become several); backslashes become slashes in drive
// form.
Folded fold(std::string_view text, bool drive);

// The query's keywords: split at Unicode white space, each lower-cased as a whole.
std::vector<std::string> keywords(std::string_view query);

struct KeywordMatch {
  std::uint32_t distance = 0;
  std::size_t start = 0;  // folded positions, end exclusive
  std::size_t end = 0;
};

// The leftmost exact occurrence, else the best approximate one: at most 1 error for 3 to 6 characters,
// 2 from 7 on, none below 3.
std::optional<KeywordMatch> find_keyword(const std::vector<char32_t>& path, const std::vector<char32_t>& keyword);

struct PathMatch {
  std::uint32_t distance = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // sorted, merged, end exclusive
};

// Every keyword must be found in `display`; the distances add up and the ranges merge.
std::optional<PathMatch> match_path(std::string_view display, const std::vector<std::string>& keywords);

}  // namespace tovrel::jumps::matching
