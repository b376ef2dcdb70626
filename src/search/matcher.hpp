#pragma once
// Name matching and scoring: the patterns a query's text becomes (one per term in "contains" mode, one
// whole-name pattern in "glob" mode, the text itself in "regex" mode), how well a name matches, and the
// rank of a result. Patterns are compiled once per search by an automaton engine (time linear in the
// name for every pattern) and are shared read-only by the threads of the search.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "vfs/records.hpp"

namespace re2 {
class RE2;
}

namespace tovrel::search {

inline constexpr std::size_t kMaxPattern = 4096;
inline constexpr const char* kTooLong = "search pattern is too long";

// "search pattern is too long" when `text` is longer than 4,096 bytes.
Result<void> check_length(std::string_view text);

// One compiled pattern; case-insensitive exactly when built so.
using Pattern = std::shared_ptr<const re2::RE2>;
Result<Pattern> compile(const std::string& pattern, bool case_sensitive);
// Whether the pattern finds a match anywhere in `text`.
bool found(const Pattern& p, std::string_view text);

class NameMatcher {
 public:
  static Result<NameMatcher> make(std::string_view text, std::string_view mode, bool case_sensitive);

  // Every pattern finds a match in the name (a matcher without patterns matches every name).
  bool is_match(std::string_view name) const;
  // How well an accepted name matches: 200 unless built in "contains" mode with terms; otherwise the
  // mean of each term's rating (1000 whole name or stem, 600 prefix, 400 word start, 200 elsewhere).
  int quality(std::string_view name) const;

  const std::vector<Pattern>& patterns() const { return patterns_; }
  bool contains() const { return contains_; }

 private:
  std::vector<Pattern> patterns_;
  bool contains_ = false;
};

// The whole-name wildcard pattern of each ignore item, in order; the first that fails fails all.
Result<std::vector<Pattern>> ignore_matchers(const std::vector<std::string>& items, bool case_sensitive);

// The rank of a result: quality, a bonus for recent changes, less 15 per folder level (at most 20
// levels) and one per character of the name (at most 40), plus 40.
std::int32_t score(int quality, const vfs::FileMeta& entry, std::uint64_t depth, std::int64_t now);

}  // namespace tovrel::search
