/*
 * Turns URL text, absolute or relative to a base, into the parts of an HttpUrl, and writes those
 * parts back as text. HttpUrl::parse strips whitespace, looks for a scheme, then either reads
 * everything from the authority on or copies the base and replaces what the reference names. The
 * helpers pass string views down the input and store normalized pieces: dots resolved, bytes
 * escaped, default ports dropped. Serializing and origin comparison rely on that normal form and
 * do no cleaning of their own. The scheme has to be set before the authority is read, since it
 * decides which port is the default.
 */
#include "remote/http_url.hpp"

#include <utility>
#include <vector>

#include "remote/url_host.hpp"

namespace tovrel::remote {

namespace {

Error invalid_url() { return Error("invalid URL"); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}
bool is_slash(char c) { return c == '/' || c == '\\'; }

enum class Set { userinfo, path, query, fragment };

// '%' itself is in none of the sets, so text that is already escaped passes through unchanged and
// a second pass does not turn %20 into %2520. Non-ASCII text is escaped byte by byte: the UTF-8
// bytes C3 A9 become %C3%A9.
bool needs_escape(unsigned char c, Set set) {
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (set) {
    case Set::fragment: return c == '"' || c == '<' || c == '>' || c == '`';
    case Set::query: return c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case Set::path: return c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::userinfo:
      return std::string_view("\"#<>?`{}/:;=@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
  }
  return false;
}

std::string escaped(std::string_view s, Set set) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char shifted right would index before the start of
  // `hex`.
  for (unsigned char c : s) {
    if (needs_escape(c, set)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The escaped spelling of a dot counts as a dot too, so "%2e%2E" climbs a level just as ".." does.
bool single_dot(std::string_view s) { return s == "." || lowered(s) == "%2e"; }
bool double_dot(std::string_view s) {
  const auto l = lowered(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Appends the segments of `path` (already without its leading slash) to `segments`, resolving dots.
void push_segments(std::vector<std::string>& segments, std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < path.size() && !is_slash(path[end])) ++end;
    const std::string_view seg = path.substr(start, end - start);
    const bool last = end >= path.size();
    if (double_dot(seg)) {
      // Climbing above the root is ignored: with nothing left to pop, "/../a" is simply "/a".
      if (!segments.empty()) segments.pop_back();
      // A final dot segment names a directory, so an empty segment keeps the trailing slash:
      // "a/b/.." leaves "a" and "", joined as "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(escaped(seg, Set::path));
    }
    if (last) break;
    start = end + 1;
  }
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

// Undoes join_path for a path already normalized, which is why only '/' separates here. "/" gives
// no segments, "/a/" gives "a" and "".
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  if (path.size() <= 1) return out;
  std::size_t start = 1;
  for (;;) {
    const auto end = path.find('/', start);
    out.emplace_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The host step is the one every URL of the program shares: IDNA, the IPv4 forms and IPv6 compression.
Result<std::string> parse_host(std::string_view raw) {
  auto host = url_host(raw);
  if (!host) return fail(invalid_url());
  return std::move(*host);
}

// Also serves as the test for schemes with an authority and path: parse keeps a URL of any other
// scheme opaque.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// Reads the authority at the front of `s` (after the slashes) into `url`, and removes it from `s`.
Result<void> parse_authority(std::string_view& s, HttpUrl& url) {
  std::size_t end = 0;
  while (end < s.size() && !is_slash(s[end]) && s[end] != '?' && s[end] != '#') ++end;
  std::string_view authority = s.substr(0, end);
  s.remove_prefix(end);
  url.username.clear();
  url.password.clear();
  // The last '@' ends the user information and the first ':' inside it ends the name, so
  // "a@b:c:d@h" gives user "a%40b", password "c%3Ad" and host "h".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto info = authority.substr(0, at);
    const auto colon = info.find(':');
    url.username = escaped(info.substr(0, colon), Set::userinfo);
    if (colon != std::string_view::npos) url.password = escaped(info.substr(colon + 1), Set::userinfo);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  url.port.reset();
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // A colon inside brackets belongs to an IPv6 address: "[::1]" has no port, while "[::1]:8080"
  // has one.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    const auto port = authority.substr(colon + 1);
    if (!port.empty()) {
      if (port.find_first_not_of("0123456789") != std::string_view::npos) return fail(invalid_url());
      std::uint32_t value = 0;
      for (char c : port) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after every digit keeps `value` at 65535 or less before the next
        // multiplication, so a long run of digits cannot overflow it. Leading zeros are accepted.
        if (value > 65535) return fail(invalid_url());
      }
      if (value != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(value);
    }
  }
  url.host = TRY(parse_host(host));
  return {};
}

// The query and fragment at the front of `s`.
void parse_tail(std::string_view s, HttpUrl& url) {
  url.query.reset();
  url.fragment.reset();
  if (!s.empty() && s.front() == '?') {
    const auto hash = s.find('#');
    // An empty query differs from none: "?" stores an empty string, which serialize writes back as
    // a lone "?". For "?a#b" the hash is at 2, so one character is taken.
    url.query = escaped(s.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1), Set::query);
    s = hash == std::string_view::npos ? std::string_view() : s.substr(hash);
  }
  if (!s.empty() && s.front() == '#') url.fragment = escaped(s.substr(1), Set::fragment);
}

std::size_t path_end(std::string_view s) {
  std::size_t end = 0;
  while (end < s.size() && s[end] != '?' && s[end] != '#') ++end;
  return end;
}

// Everything from the authority on: the slashes before it, the authority, the path, query and fragment.
Result<void> parse_from_authority(std::string_view s, HttpUrl& url) {
  while (!s.empty() && is_slash(s[0])) s.remove_prefix(1);
  TRY(parse_authority(s, url));
  const auto end = path_end(s);
  std::vector<std::string> segments;
  // The authority stops only at a slash, '?', '#' or the end, so a non-empty path here starts with
  // a slash, which is skipped.
  if (end > 0) push_segments(segments, s.substr(1, end - 1));
  url.path = join_path(segments);
  parse_tail(s.substr(end), url);
  return {};
}

}  // namespace

Result<HttpUrl> HttpUrl::parse(std::string_view input, const HttpUrl* base) {
  // Leading and trailing controls and spaces go, and tabs and newlines anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // `s` and the views cut from it point into this string, so it has to outlive the whole parse.
  std::string cleaned;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  std::string_view s = cleaned;

  HttpUrl url;
  std::size_t i = 0;
  if (!s.empty() && is_alpha(s[0])) {
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  }
  // The colon must directly follow the scheme characters: "a/b:c" is a relative reference, but
  // "localhost:8080" reads as scheme "localhost" and comes back opaque.
  const bool has_scheme = i > 0 && i < s.size() && s[i] == ':';
  if (has_scheme) {
    url.scheme = lowered(s.substr(0, i));
    s.remove_prefix(i + 1);
    if (!default_port(url.scheme)) {
      url.opaque = true;
      url.rest = std::string(s);
      return url;
    }
    // "http:x" against an http base is a relative reference; alone it names the host x.
    if (base && !base->opaque && base->scheme == url.scheme && (s.empty() || !is_slash(s[0]))) {
      // fall through to the relative forms below with the scheme removed
    } else {
      TRY(parse_from_authority(s, url));
      return url;
    }
  }
  if (!base || base->opaque) return fail(invalid_url());
  // Starting from a copy lets each shorter form of reference inherit what it does not name; the
  // base's fragment is never inherited.
  url = *base;
  url.fragment.reset();
  if (s.size() >= 2 && is_slash(s[0]) && is_slash(s[1])) {
    TRY(parse_from_authority(s, url));
    return url;
  }
  if (s.empty()) return url;
  if (s[0] == '#') {
    url.fragment = escaped(s.substr(1), Set::fragment);
    return url;
  }
  if (s[0] == '?') {
    parse_tail(s, url);
    return url;
  }
  const auto end = path_end(s);
  std::vector<std::string> segments;
  if (is_slash(s[0])) {
    push_segments(segments, s.substr(1, end - 1));
  } else {
    segments = split_path(base->path);
    // The base's last segment gives way to the reference: "c" against "/a/b" is "/a/c", against
    // "/a/b/" it is "/a/b/c".
    if (!segments.empty()) segments.pop_back();
    push_segments(segments, s.substr(0, end));
  }
  url.path = join_path(segments);
  // Needed even when the reference has no tail, because it clears the query copied from the base.
  parse_tail(s.substr(end), url);
  return url;
}

std::string HttpUrl::serialize() const {
  if (opaque) return scheme + ":" + rest;
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Plain comparison is enough because parse lowers the scheme and drops default ports. An opaque
// URL shares an origin with nothing, itself included.
bool HttpUrl::same_origin(const HttpUrl& other) const {
  return !opaque && !other.opaque && scheme == other.scheme && host == other.host && port == other.port;
}

}  // namespace tovrel::remote
