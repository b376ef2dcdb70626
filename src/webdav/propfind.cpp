// The PROPFIND request and the reader of its Multi-Status answer.
#include <array>
#include <charconv>

#include "core/calendar.hpp"
#include "core/text.hpp"
#include "remote/xml_tree.hpp"
#include "vfs/posix.hpp"
#include "webdav/webdav_fs.hpp"

namespace tovrel::webdav {

namespace {

// The text split at Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  // `start` is the offset of the word being read, or npos between words. The views point into
  // `text`, which must outlive the result.
  std::size_t at = 0, start = std::string_view::npos;
  while (at < text.size()) {
    // next_code_point advances `at`, so the offset before the call is kept: a word ends where the
    // white space begins.
    const std::size_t here = at;
    const char32_t cp = text::next_code_point(text, at);
    if (text::is_white_space(cp)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  // The last word has no white space after it to close it.
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// Decimal digits with an optional leading "+", within the type's range.
template <class T>
std::optional<T> decimal(std::string_view s) {
  // from_chars does not accept a plus sign, so one is removed here. The digit check then rejects a
  // second one, and also a minus, which from_chars would accept for signed types.
  if (s.starts_with("+")) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A value too large for the type is rejected, not wrapped: "70000" as a 16-bit number gives
  // nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<int> zone_minutes(std::string_view zone) {
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    auto digits = decimal<int>(zone.substr(1));
    // decimal() tolerates a leading plus, so "++530" would pass as 530 without this extra test.
    if (!digits || zone.substr(1).find('+') != std::string_view::npos) return std::nullopt;
    // The four digits are read as one number and split: "+0530" gives 530, then 5 hours and 30
    // minutes, 330 in all.
    const int hours = *digits / 100, minutes = *digits % 100;
    if (minutes > 59) return std::nullopt;
    return (zone[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
  }
  static const std::array<std::pair<const char*, int>, 10> names{{{"UT", 0},
                                                                  {"GMT", 0},
                                                                  {"EST", -5},
                                                                  {"EDT", -4},
                                                                  {"CST", -6},
                                                                  {"CDT", -5},
                                                                  {"MST", -7},
                                                                  {"MDT", -6},
                                                                  {"PST", -8},
                                                                  {"PDT", -7}}};
  for (auto [name, hours] : names)
    if (remote::ascii_iequal(zone, name)) return hours * 60;
  // The obsolete military zones are read as an unknown offset, that is as UTC.
  if (zone.size() == 1 && ((zone[0] >= 'a' && zone[0] <= 'z') || (zone[0] >= 'A' && zone[0] <= 'Z')) &&
      zone[0] != 'j' && zone[0] != 'J')
    return 0;
  return std::nullopt;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

}  // namespace

bool success(std::string_view status_line) {
  const auto parts = words(status_line);
  // The code is the second word, as in "HTTP/1.1 200 OK"; the reason phrase may be absent.
  if (parts.size() < 2) return false;
  const auto code = decimal<std::uint16_t>(parts[1]);
  return code && *code >= 200 && *code <= 299;
}

std::optional<std::int64_t> parse_date(std::string_view text) {
  auto parts = words(text);
  // The position in this table is the number of days since the epoch modulo 7, which the weekday
  // check further down relies on.
  static const std::array<const char*, 7> days{"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // from 1970-01-01
  std::optional<int> weekday;
  // The weekday is optional, but one that is given must be known and, later, match the date.
  // Removing it leaves five parts: day, month, year, time and zone.
  if (!parts.empty() && parts[0].ends_with(",")) {
    const auto name = parts[0].substr(0, parts[0].size() - 1);
    for (int i = 0; i < 7; ++i)
      if (remote::ascii_iequal(name, days[static_cast<std::size_t>(i)])) weekday = i;
    if (!weekday) return std::nullopt;
    parts.erase(parts.begin());
  } else if (parts.size() == 6 && parts[0].size() == 3 && parts[1].size() <= 2) {
    return std::nullopt;  // a day name without its comma
  }
  if (parts.size() != 5) return std::nullopt;
  std::optional<unsigned> day;
  // A longer day such as "007" leaves `day` unset and is rejected below along with the other
  // missing values.
  if (parts[0].size() <= 2) day = decimal<unsigned>(parts[0]);
  static const std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned month = 0;
  for (unsigned i = 0; i < 12; ++i)
    if (remote::ascii_iequal(parts[1], months[i])) month = i + 1;
  // A signed year is refused explicitly because decimal() would accept the plus.
  auto year = parts[2].starts_with("+") ? std::nullopt : decimal<std::int64_t>(parts[2]);
  if (!day || month == 0 || !year || parts[2].size() < 2) return std::nullopt;
  // Short years are widened by the length of their text, not by their value: "49" becomes 2049,
  // "50" becomes 1950 and "101" becomes 2001, while "0049" stays 49.
  if (parts[2].size() == 2) *year += *year < 50 ? 2000 : 1900;
  if (parts[2].size() == 3) *year += 1900;

  const auto clock = parts[3];
  std::vector<std::string_view> fields;
  // Empty fields are kept, so "10:" yields "10" and "", and the two-character check below rejects
  // it.
  for (std::size_t start = 0;;) {
    const auto colon = clock.find(':', start);
    fields.push_back(clock.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
  // Seconds may be left out and then stay 0.
  std::array<unsigned, 3> hms{0, 0, 0};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].size() != 2 || fields[i].starts_with("+")) return std::nullopt;
    auto v = decimal<unsigned>(fields[i]);
    if (!v) return std::nullopt;
    hms[i] = *v;
  }
  // 60 is allowed for a leap second.
  if (hms[0] > 23 || hms[1] > 59 || hms[2] > 60) return std::nullopt;
  const auto zone = zone_minutes(parts[4]);
  if (!zone) return std::nullopt;

  // The day is checked against the real month length first, so 31 April is rejected and does not
  // run into May.
  if (*day < 1 || *day > core::days_in_month(*year, month)) return std::nullopt;
  const std::int64_t days_since = core::days_from_civil(*year, month, *day);
  // The remainder of a negative number is negative in C++, so 7 is added: 31 December 1969 is day
  // -1, which gives 6, "Wed".
  if (weekday && ((days_since % 7) + 7) % 7 != *weekday) return std::nullopt;
  // Second 60 counts as 59 plus 1, the first second of the next minute. The zone is subtracted to
  // reach UTC: 1 January 1970 01:00:00 +0100 gives 0.
  const std::int64_t seconds = days_since * 86400 + hms[0] * 3600 + hms[1] * 60 + std::min(hms[2], 59u) +
                               (hms[2] == 60 ? 1 : 0) - static_cast<std::int64_t>(*zone) * 60;
  // The result is in milliseconds since the epoch.
  return seconds * 1000;
}

Result<std::vector<Listed>> parse_listing(std::string_view text, const remote::HttpUrl& endpoint,
                                          const remote::HttpUrl& answer) {
  auto tree = remote::xml_tree(text, "DAV:", "multistatus", false);
  if (!tree) return fail(Error("WebDAV: " + tree.error().message));
  // Root and requested path are decoded like each address below, so differences in
  // percent-encoding do not affect the comparisons.
  const std::string root = TRY(decode_path(endpoint.path));
  const std::string requested = TRY(decode_path(answer.path));
  // Without its trailing slashes the prefix leaves the leading slash on what remains. For a root
  // of "/" it is empty and nothing is cut off.
  std::string root_prefix = root;
  while (!root_prefix.empty() && root_prefix.back() == '/') root_prefix.pop_back();

  std::vector<Listed> out;
  std::vector<std::string> seen;
  for (const auto& response : tree->children) {
    if (response.name != "response") continue;
    const auto href = response.text("href");
    if (!href) return fail(Error("WebDAV: response is missing its resource address"));
    // An address may be relative, so it is resolved against the URL that answered.
    auto resolved = remote::HttpUrl::parse(*href, &answer);
    if (!resolved) return fail(Error("WebDAV: invalid resource address"));
    // Entries on another origin, or with user information, a query or a fragment, are skipped
    // without failing the listing.
    if (!resolved->same_origin(endpoint) || !resolved->username.empty() || !resolved->password.empty() ||
        resolved->query || resolved->fragment)
      continue;
    const std::string path = TRY(decode_path(resolved->path));
    if (!vfs::posix::is_within(path, root)) continue;
    // Only the requested resource and its direct children are kept, even if the server answers
    // with deeper levels: for "/dav/a", "/dav/a/b/c" is dropped.
    if (path != requested && vfs::posix::parent(path) != requested) continue;

    // A status directly under the response concerns the whole resource. A failed one fails the
    // listing, so that no entry goes missing silently.
    if (const auto status = response.text("status"); status && !success(*status))
      return fail(Error("WebDAV: resource unavailable (" + *status + ")"));
    std::vector<const remote::XmlNode*> props;
    // Each propstat groups properties by outcome. Only groups with a 2xx status are used, so a
    // property reported as 404 counts as absent.
    for (const auto& group : response.children) {
      if (group.name != "propstat") continue;
      const auto status = group.text("status");
      const auto* prop = group.child("prop");
      if (status && success(*status) && prop) props.push_back(prop);
    }
    auto first = [&](std::string_view name) -> const remote::XmlNode* {
      for (const auto* prop : props)
        if (const auto* found = prop->child(name)) return found;
      return nullptr;
    };
    // Without the type a folder could not be told from a file, so the listing fails instead of
    // guessing.
    const auto* type = first("resourcetype");
    if (!type) return fail(Error("WebDAV: server did not provide the resource type"));

    // Paths are stored relative to the endpoint: with the root "/dav", "/dav/docs/a.txt" becomes
    // "/docs/a.txt", and the root itself becomes "/". resource() and list_dir compare against this
    // form.
    std::string relative = path;
    if (relative.starts_with(root_prefix)) relative.erase(0, root_prefix.size());
    if (relative.empty()) relative = "/";
    // If the server names a resource twice, the first record is kept.
    bool duplicate = false;
    for (const auto& s : seen) duplicate = duplicate || s == relative;
    if (duplicate) continue;
    seen.push_back(relative);

    Listed entry;
    auto name = vfs::posix::file_name(relative);
    entry.meta.name = name ? *name : std::string("/");
    entry.meta.path = relative;
    entry.meta.is_dir = type->child("collection") != nullptr;
    entry.meta.hidden = entry.meta.name.starts_with(".");
    if (const auto* length = first("getcontentlength"))
      entry.meta.size = decimal<std::uint64_t>(trimmed(length->content)).value_or(0);
    // An unreadable date leaves the time unset and does not fail the listing.
    if (const auto* modified = first("getlastmodified")) entry.meta.modified = parse_date(trimmed(modified->content));
    // Quotes and a W/ prefix are kept as sent, because relocate_checked tests for the prefix and
    // returns the tag unchanged in If-Match.
    if (const auto* etag = first("getetag")) entry.etag = trimmed(etag->content);
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::vector<Listed>> WebDavFS::properties(std::string_view path, std::string_view depth,
                                                 std::stop_token stop) const {
  auto request = TRY(this->request("PROPFIND", path));
  request.add("Depth", std::string(depth));
  request.add("Content-Type", "application/xml; charset=utf-8");
  request.body = remote::HttpBody::bytes(std::string(kPropfindBody));
  auto response = TRY(send(std::move(request), stop));
  if (response.status() != 207) return fail(Error("WebDAV: expected a Multi-Status response to PROPFIND"));
  // The URL is taken from the response, not the request, because relative addresses in the body
  // are resolved against it.
  auto answered = remote::HttpUrl::parse(response.url());
  if (!answered) return fail(Error("WebDAV: invalid resource address"));

  std::string body;
  for (;;) {
    auto piece = response.next(stop);
    if (!piece) {
      if (piece.error().is_cancelled()) return fail(piece.error());
      return fail(network(piece.error()));
    }
    if (piece->empty()) break;
    // The size is tested before appending, so the collected body never grows beyond kMaxListing.
    if (body.size() + piece->size() > kMaxListing) return fail(Error("WebDAV: folder listing is too large"));
    body += *piece;
  }
  // UTF-8 is checked on the whole body, since a multi-byte character may be split between two
  // pieces.
  if (!text::is_valid_utf8(body)) return fail(Error("WebDAV: folder listing is not UTF-8"));
  return parse_listing(body, endpoint_, *answered);
}

}  // namespace tovrel::webdav
