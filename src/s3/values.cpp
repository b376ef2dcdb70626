/*
 * Parses times and sizes strictly: text that does not fit the form completely gives nothing, not a
 * partial value. The time parsers move a cursor through the text with `number` and `take`, then
 * hand the fields to `civil_millis`, which checks their ranges and converts to UTC. The RFC 2822
 * parser first splits the date into words and looks up its zone by name or digits; the RFC 3339
 * parser runs over the text in one pass.
 */
#include "s3/values.hpp"
#include "core/text.hpp"

#include <array>
#include <chrono>
#include <vector>

namespace tovrel::s3 {

namespace {

using namespace std::chrono;

bool digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `count` decimal digits at `at`, advancing past them.
std::optional<int> number(std::string_view text, std::size_t& at, std::size_t count) {
  // The cursor moves only once all digits are read, so a failed call leaves `at` where it was.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (!digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

// Leaves the cursor in place on a mismatch, which lets callers chain alternatives such as 'T', 't'
// or ' '.
bool take(std::string_view text, std::size_t& at, char wanted) {
  if (at >= text.size() || text[at] != wanted) return false;
  ++at;
  return true;
}

// Milliseconds of a civil UTC time, when every field is in range (a leap second counts as the last
// second of its minute).
std::optional<std::int64_t> civil_millis(int y, int mo, int d, int h, int mi, int s, int ms, int offset_minutes) {
  year_month_day day{year{y}, month{static_cast<unsigned>(mo)}, std::chrono::day{static_cast<unsigned>(d)}};
  // `ok` refuses dates that do not exist, such as 30 February. The time fields need upper bounds
  // only, because `number` reads digits and so cannot give a negative.
  if (!day.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  if (s == 60) s = 59;
  // The offset is subtracted because it counts east of UTC: 07:08 at +120 minutes is 05:08 UTC.
  auto t = sys_days{day} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms} - minutes{offset_minutes};
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// Runs of whitespace count as one separator, so no empty word appears. The words are views into
// `text` and must not outlive it.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    std::size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\r' && text[at] != '\n') ++at;
    if (at > start) out.push_back(text.substr(start, at - start));
  }
  return out;
}

// The offset east of UTC, in minutes, of an RFC 2822 zone.
std::optional<int> zone_offset(std::string_view zone) {
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    std::size_t at = 1;
    auto h = number(zone, at, 2);
    auto m = number(zone, at, 2);
    if (!h || !m || *m > 59) return std::nullopt;
    // "+0530" gives 5 * 60 + 30 = 330, and "-0800" gives -480.
    int minutes = *h * 60 + *m;
    return zone[0] == '-' ? -minutes : minutes;
  }
  static constexpr std::pair<std::string_view, int> kNamed[] = {
      {"UT", 0},        {"GMT", 0},       {"Z", 0},         {"EST", -5 * 60}, {"EDT", -4 * 60}, {"CST", -6 * 60},
      {"CDT", -5 * 60}, {"MST", -7 * 60}, {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60},
  };
  for (const auto& [name, offset] : kNamed)
    if (text::ascii_iequals(zone, name)) return offset;
  // The other military zones were defined with the wrong sign; the RFC reads them as "-0000".
  if (zone.size() == 1 && ((zone[0] >= 'A' && zone[0] <= 'I') || (zone[0] >= 'K' && zone[0] <= 'Y') ||
                           (zone[0] >= 'a' && zone[0] <= 'i') || (zone[0] >= 'k' && zone[0] <= 'y')))
    return 0;
  // Reached by unknown names and by the single letter J, which is no military zone.
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> rfc3339_millis(std::string_view text) {
  std::size_t at = 0;
  auto y = number(text, at, 4);
  if (!y || !take(text, at, '-')) return std::nullopt;
  auto mo = number(text, at, 2);
  if (!mo || !take(text, at, '-')) return std::nullopt;
  auto d = number(text, at, 2);
  if (!d || !(take(text, at, 'T') || take(text, at, 't') || take(text, at, ' '))) return std::nullopt;
  auto h = number(text, at, 2);
  if (!h || !take(text, at, ':')) return std::nullopt;
  auto mi = number(text, at, 2);
  if (!mi || !take(text, at, ':')) return std::nullopt;
  auto s = number(text, at, 2);
  if (!s) return std::nullopt;
  int ms = 0;
  if (take(text, at, '.')) {
    std::size_t start = at;
    int scale = 100;
    while (at < text.size() && digit(text[at])) {
      // The scale runs 100, 10, 1 and then 0, so digits after the third are read but add nothing:
      // ".5" gives 500 and ".1239" gives 123.
      ms += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    // A point must be followed by at least one digit.
    if (at == start) return std::nullopt;
  }
  int offset = 0;
  // The branch is empty because Z means an offset of 0, already set. A time without any zone is
  // refused below.
  if (take(text, at, 'Z') || take(text, at, 'z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    bool west = text[at] == '-';
    ++at;
    auto oh = number(text, at, 2);
    if (!oh || !take(text, at, ':')) return std::nullopt;
    auto om = number(text, at, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // "-05:30" gives -330, which `civil_millis` subtracts, moving the UTC time 330 minutes later.
    offset = (*oh * 60 + *om) * (west ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  return civil_millis(*y, *mo, *d, *h, *mi, *s, ms, offset);
}

std::optional<std::int64_t> rfc2822_millis(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<std::string_view> w = words(text);
  std::size_t i = 0;
  // An optional day name, with its comma attached or standing alone.
  if (!w.empty() && w[0].size() >= 3) {
    std::string_view name = w[0].substr(0, 3);
    bool is_day = false;
    for (auto day : kDays) is_day = is_day || text::ascii_iequals(name, day);
    if (is_day) {
      // "Mon," is one word and "Mon ," two, so `i` becomes the index of the day of the month.
      // "Monday," also begins with a day name but fits neither form and is refused.
      if (w[0].size() == 4 && w[0][3] == ',') {
        i = 1;
      } else if (w[0].size() == 3 && w.size() > 1 && w[1] == ",") {
        i = 2;
      } else {
        return std::nullopt;
      }
    }
  }
  // Exactly five words must remain: day, month, year, time and zone. This check also makes the
  // indexing below valid.
  if (w.size() != i + 5) return std::nullopt;
  std::string_view day_text = w[i], month_text = w[i + 1], year_text = w[i + 2], time_text = w[i + 3];
  if (day_text.empty() || day_text.size() > 2) return std::nullopt;
  std::size_t at = 0;
  // The count is the length of the word, so one character that is not a digit fails the whole
  // field.
  auto d = number(day_text, at, day_text.size());
  int mo = 0;
  for (std::size_t m = 0; m < kMonths.size(); ++m)
    if (text::ascii_iequals(month_text, kMonths[m])) mo = static_cast<int>(m) + 1;
  if (!d || mo == 0) return std::nullopt;
  at = 0;
  auto y = number(year_text, at, year_text.size());
  if (!y || year_text.size() < 2 || year_text.size() > 4) return std::nullopt;
  // Two and three digit years of the obsolete syntax.
  if (year_text.size() == 2) *y += *y < 50 ? 2000 : 1900;
  // 124 becomes 2024. With two digits, 49 became 2049 and 50 became 1950 above.
  if (year_text.size() == 3) *y += 1900;
  at = 0;
  auto h = number(time_text, at, 2);
  if (!h || !take(time_text, at, ':')) return std::nullopt;
  auto mi = number(time_text, at, 2);
  if (!mi) return std::nullopt;
  int s = 0;
  // The seconds are optional and count as 0 when left out.
  if (take(time_text, at, ':')) {
    auto sec = number(time_text, at, 2);
    if (!sec) return std::nullopt;
    s = *sec;
  }
  if (at != time_text.size()) return std::nullopt;
  auto offset = zone_offset(w[i + 4]);
  if (!offset) return std::nullopt;
  return civil_millis(*y, mo, *d, *h, *mi, s, 0, *offset);
}

std::optional<std::uint64_t> unsigned_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Catches both an empty text and a lone "+", which would otherwise come out as 0.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!digit(c)) return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. At
    // 1844674407370955161 a next digit of 5 still fits and gives the 64-bit maximum, while 6 is
    // refused.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace tovrel::s3
