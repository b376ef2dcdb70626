/*
 * Finds typed keywords in a folder path and answers how far off they are and which parts to
 * highlight. match_path folds the path once and each keyword by the same rules, searches for each
 * keyword independently of the others, and maps the folded positions back to UTF-16 ranges through
 * the spans. One keyword that is not found rejects the whole path.
 */
#include "jumps/matching.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <tuple>

#include "core/text.hpp"

namespace tovrel::jumps::matching {

namespace {

// Used to see whether a match edge falls inside a word; a slash, hyphen, dot or underscore is
// neither alphabetic nor numeric and so counts as a boundary.
bool alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// A cell of the approximate search: the cost so far and where the match began.
struct Cell {
  std::uint32_t cost = 0;
  std::size_t start = 0;
};

bool before(const Cell& a, const Cell& b) { return std::tie(a.cost, a.start) < std::tie(b.cost, b.start); }

}  // namespace

bool drive_form(std::string_view display) {
  if (display.starts_with("\\\\")) return true;
  return display.size() >= 2 && display[1] == ':' &&
         ((display[0] >= 'a' && display[0] <= 'z') || (display[0] >= 'A' && display[0] <= 'Z'));
}

Folded fold(std::string_view text, bool drive) {
  Folded out;
  std::uint32_t unit = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = text::next_code_point(text, pos);
    const std::uint32_t width = c > 0xFFFF ? 2 : 1;
    if (drive && c == U'\\') c = U'/';
    std::string one;
    text::append_utf8(one, c);
    const std::string lower = text::to_lower(one);
    std::size_t at = 0;
    // Every resulting character gets the span of the whole source character, so a letter that
    // lower-cases to two is still highlighted as one.
    while (at < lower.size()) {
      out.chars.push_back(text::next_code_point(lower, at));
      out.spans.emplace_back(unit, unit + width);
    }
    unit += width;
  }
  return out;
}

std::vector<std::string> keywords(std::string_view query) {
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&] {
    if (!piece.empty()) out.push_back(text::to_lower(piece));
    piece.clear();
  };
  std::size_t pos = 0;
  while (pos < query.size()) {
    const std::size_t from = pos;
    char32_t c = text::next_code_point(query, pos);
    if (text::is_white_space(c))
      flush();
    else
      piece.append(query.substr(from, pos - from));
  }
  flush();
  return out;
}

std::optional<KeywordMatch> find_keyword(const std::vector<char32_t>& path, const std::vector<char32_t>& keyword) {
  const std::size_t n = path.size();
  const std::size_t k = keyword.size();
  if (k <= n) {
    auto it = std::search(path.begin(), path.end(), keyword.begin(), keyword.end());
    // An empty keyword matches at position 0 even in an empty path, where the search returns
    // end().
    if (it != path.end() || k == 0) {
      const auto s = static_cast<std::size_t>(it - path.begin());
      return KeywordMatch{0, s, s + k};
    }
  }
  if (k < 3) return std::nullopt;
  const std::uint32_t allowed = k <= 6 ? 1 : 2;
  // Each keyword character beyond the path's length costs an error: 4 characters against a path of
  // 2 need at least 2, over the 1 allowed.
  if (n + allowed < k) return std::nullopt;

  std::array<std::vector<Cell>, 3> rows;  // two rows up, one row up, this row
  for (auto& r : rows) r.assign(n + 1, Cell{});
  // Row 0 costs nothing at every position, so a match may begin anywhere; the start is carried
  // along with the cost.
  for (std::size_t j = 0; j <= n; ++j) rows[1][j] = Cell{0, j};
  for (std::size_t i = 1; i <= k; ++i) {
    auto& cur = rows[2];
    const auto& up = rows[1];
    const auto& up2 = rows[0];
    cur[0] = Cell{static_cast<std::uint32_t>(i), 0};
    for (std::size_t j = 1; j <= n; ++j) {
      Cell best{up[j].cost + 1, up[j].start};
      Cell diag{up[j - 1].cost + (keyword[i - 1] == path[j - 1] ? 0u : 1u), up[j - 1].start};
      if (before(diag, best)) best = diag;
      Cell left{cur[j - 1].cost + 1, cur[j - 1].start};
      if (before(left, best)) best = left;
      // Two swapped neighbours cost 1, not 2: "dcos" against "/docs" takes the cell two rows and
      // two columns back (cost 0, start 1) and ends as [1, 5) with distance 1.
      if (i >= 2 && j >= 2 && keyword[i - 1] == path[j - 2] && keyword[i - 2] == path[j - 1]) {
        Cell swap{up2[j - 2].cost + 1, up2[j - 2].start};
        if (before(swap, best)) best = swap;
      }
      cur[j] = best;
    }
    std::rotate(rows.begin(), rows.begin() + 1, rows.end());  // this row becomes the one up
  }
  const auto& last = rows[1];
  std::optional<KeywordMatch> found;
  std::tuple<std::uint32_t, int, std::size_t, std::size_t> best_key{};
  for (std::size_t j = 1; j <= n; ++j) {
    const Cell& c = last[j];
    if (c.cost > allowed || c.start >= j) continue;
    int penalty = 0;
    if (c.start > 0 && alphanumeric(path[c.start - 1])) ++penalty;
    if (j < n && alphanumeric(path[j])) ++penalty;
    const std::size_t length = j - c.start;
    const std::size_t diff = length > k ? length - k : k - length;
    // Fewest errors win, then fewest edges inside a word, then the length nearest the keyword's,
    // then the leftmost start.
    auto key = std::make_tuple(c.cost, penalty, diff, c.start);
    if (!found || key < best_key) {
      best_key = key;
      found = KeywordMatch{c.cost, c.start, j};
    }
  }
  return found;
}

std::optional<PathMatch> match_path(std::string_view display, const std::vector<std::string>& keywords) {
  const bool drive = drive_form(display);
  const Folded path = fold(display, drive);
  PathMatch out;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (const auto& keyword : keywords) {
    const Folded folded = fold(keyword, drive);
    if (folded.chars.empty()) continue;
    auto found = find_keyword(path.chars, folded.chars);
    if (!found) return std::nullopt;
    out.distance += found->distance;
    // For a keyword that is not empty the match end lies above its start, so end - 1 is a valid
    // index.
    ranges.emplace_back(path.spans[found->start].first, path.spans[found->end - 1].second);
  }
  std::sort(ranges.begin(), ranges.end());
  for (const auto& r : ranges) {
    // Touching ranges merge as well: [0, 3) and [3, 5) become [0, 5).
    if (!out.ranges.empty() && r.first <= out.ranges.back().second)
      out.ranges.back().second = std::max(out.ranges.back().second, r.second);
    else
      out.ranges.push_back(r);
  }
  return out;
}

}  // namespace tovrel::jumps::matching
