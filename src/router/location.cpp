/*
 * Turns location texts into parsed forms and back, and builds the Location value the router
 * carries. The free function parse tries the schemes in turn and answers a Form whose views borrow
 * from the text; Location's constructor copies those views into its own strings next to a pointer
 * into the kinds table. The other builders assemble the same parts without parsing, so they must
 * arrive at the state the parser would reach for the same text. The one shared state is the parse
 * counter; the table rows are constants, which is why kinds are compared by address.
 */
#include "router/location.hpp"

#include <array>
#include <atomic>

#include "core/text.hpp"

namespace tovrel::router {

namespace {

constexpr std::string_view kLocal = kLocalScheme;
constexpr std::string_view kSsh = kind_of(Service::ssh).scheme;
constexpr std::string_view kDrive = kind_of(Service::drive).scheme;
// Evaluated at compile time, so a table without an "archive" row does not build; archive_row below
// dereferences the same lookup without a null check because of this.
constexpr std::string_view kZip = kind_named("archive")->scheme;

// Upper-case digits are refused as well, so an id has one spelling and keys built from it can be
// compared as plain text.
bool is_server_id(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The text up to the first "/" and the rest from it on (absent when there is no "/").
std::pair<std::string_view, std::optional<std::string_view>> split_at_slash(std::string_view rest) {
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {rest, std::nullopt};
  return {rest.substr(0, slash), rest.substr(slash)};
}

// Covers the C0 range, DEL and the C1 range; it takes code points, not bytes, because 0x80 to 0x9f
// also occur as continuation bytes inside ordinary UTF-8 characters.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

// The host part of an ssh location is handed to the ssh client later; a part that could be read as one
// of its options, or that holds blanks or control characters, is refused here.
bool safe_ssh_host(std::string_view host) {
  if (host.starts_with('-')) return false;
  std::size_t pos = 0;
  while (pos < host.size()) {
    // next_code_point moves pos past the character, so its start is kept for the look-ahead below.
    std::size_t at = pos;
    char32_t cp = text::next_code_point(host, pos);
    if (text::is_white_space(cp) || is_control(cp)) return false;
    // A dash right after an "@" is refused too: in "ann@-x" the "@" is at 3 and host[4] is the
    // dash. A dash elsewhere, as in "my-host", passes.
    if (cp == U'@' && at + 1 < host.size() && host[at + 1] == '-') return false;
  }
  return true;
}

// Relaxed order is enough because the number guards no other data.
std::atomic<std::uint64_t> parses{0};

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string_view scheme(SavedKind kind) { return kind_of(kind).scheme; }

std::string_view key_prefix(SavedKind kind) { return kind_of(kind).key_prefix; }

std::string_view label(SavedKind kind) { return kind_of(kind).label; }

std::string uri_prefix(SavedKind kind, std::string_view id) {
  std::string out(scheme(kind));
  out += id;
  return out;
}

std::string local_location(std::string_view path) {
  std::string out(kLocal);
  out += path;
  return out;
}

std::string zip_prefix(std::string_view archive) {
  std::string out(kZip);
  out += archive;
  out += "::";
  return out;
}

std::uint64_t parse_count() { return parses.load(std::memory_order_relaxed); }

Result<Form> parse(std::string_view text) {
  parses.fetch_add(1, std::memory_order_relaxed);
  // No system call sees past a NUL: the location would silently stand for its text up to it.
  if (text.find('\0') != std::string_view::npos) {
    // The NUL is spelled out as a backslash and a zero, so that the message shows the whole text
    // instead of ending at it.
    std::string shown;
    for (char c : text) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return fail(Error(text::lossy_utf8(shown) + ": a location cannot contain a NUL character"));
  }
  if (text.starts_with(kLocal)) return Local{text.substr(kLocal.size())};

  if (text.starts_with(kSsh)) {
    auto [host, path] = split_at_slash(text.substr(kSsh.size()));
    if (host.empty()) return fail(Error(std::string(text) + ": missing host name"));
    if (!safe_ssh_host(host))
      return fail(
          Error(std::string(text) + ": a host name cannot begin with \"-\" or contain blanks or control characters"));
    std::string_view p = path.value_or("~");
    // The slash in front of a home form is only separator syntax: "/~/src" becomes "~/src".
    // "/~bob" matches neither test and stays an absolute path.
    if (p == "/~" || p.starts_with("/~/")) p.remove_prefix(1);
    return Ssh{host, p};
  }

  for (SavedKind kind : kSavedKinds) {
    if (!text.starts_with(scheme(kind))) continue;
    auto [id, path] = split_at_slash(text.substr(scheme(kind).size()));
    // The refusal is the kind's fixed sentence and leaves out the text that was given, unlike the
    // errors of the other schemes.
    if (!is_server_id(id)) return fail(Error(std::string(kind_of(kind).bad_id)));
    return Server{kind, id, path.value_or("/")};
  }

  if (text.starts_with(kDrive)) {
    auto [account, path] = split_at_slash(text.substr(kDrive.size()));
    if (account.empty()) return fail(Error(std::string(text) + ": missing Google account"));
    return GDrive{account, path.value_or("/")};
  }

  if (text.starts_with(kZip)) {
    std::string_view rest = text.substr(kZip.size());
    auto sep = rest.find("::");
    std::string_view archive = rest.substr(0, sep);
    std::string_view inner = sep == std::string_view::npos ? std::string_view("/") : rest.substr(sep + 2);
    if (inner.empty()) inner = "/";
    if (archive.starts_with(kLocal)) archive.remove_prefix(kLocal.size());
    if (archive.find("://") != std::string_view::npos)
      return fail(Error(std::string(text) + ": only archives on this computer can be opened"));
    if (archive.empty() || !inner.starts_with('/'))
      return fail(Error(std::string(text) + ": expected zip://<archive>::/<path>"));
    return Archive{archive, inner};
  }

  auto mark = text.find("://");
  if (mark != std::string_view::npos && mark > 0) {
    std::string_view name = text.substr(0, mark);
    bool all = true;
    for (char c : name) all = all && is_scheme_char(c);
    if (all) return fail(Error(std::string(name) + ":// locations are not supported"));
  }
  return Local{text};
}

// The visitor has no catch-all overload, so a form added to the variant fails to compile here
// until it is handled.
std::string prefix_of(const Form& location) {
  struct Visitor {
    std::string operator()(const Local&) const { return std::string(kLocal); }
    std::string operator()(const Ssh& l) const { return std::string(kSsh) + std::string(l.host); }
    std::string operator()(const GDrive& l) const { return std::string(kDrive) + std::string(l.account); }
    std::string operator()(const Server& l) const { return uri_prefix(l.kind, l.id); }
    std::string operator()(const Archive& l) const { return zip_prefix(l.archive); }
  };
  return std::visit(Visitor{}, location);
}

std::string_view inner_path(const Form& location) {
  struct Visitor {
    std::string_view operator()(const Local& l) const { return l.path; }
    std::string_view operator()(const Ssh& l) const { return l.path; }
    std::string_view operator()(const GDrive& l) const { return l.path; }
    std::string_view operator()(const Server& l) const { return l.path; }
    std::string_view operator()(const Archive& l) const { return l.inner; }
  };
  return std::visit(Visitor{}, location);
}

std::string prefixed(std::string_view prefix, std::string_view path) {
  std::string out(prefix);
  if (path.starts_with('~') && (path.size() == 1 || path[1] == '/') && prefix.starts_with(kSsh)) out += '/';
  out += path;
  return out;
}

// ---- Location ----------------------------------------------------------------------------------------

namespace {

// Must stay the first row of the table, since Location::is_local compares against the same front
// element.
const LocationKind& local_row() { return kLocationKinds.front(); }
const LocationKind& archive_row() { return *kind_named("archive"); }

// The kind's row and the authority of a parsed form.
std::pair<const LocationKind*, std::string_view> row_and_authority(const Form& form) {
  struct Visitor {
    std::pair<const LocationKind*, std::string_view> operator()(const Local&) const { return {&local_row(), {}}; }
    std::pair<const LocationKind*, std::string_view> operator()(const Ssh& l) const {
      return {&kind_of(Service::ssh), l.host};
    }
    std::pair<const LocationKind*, std::string_view> operator()(const GDrive& l) const {
      return {&kind_of(Service::drive), l.account};
    }
    std::pair<const LocationKind*, std::string_view> operator()(const Server& l) const {
      return {&kind_of(l.kind), l.id};
    }
    std::pair<const LocationKind*, std::string_view> operator()(const Archive& l) const {
      return {&archive_row(), l.archive};
    }
  };
  return std::visit(Visitor{}, form);
}

}  // namespace

// Matches what parsing an empty text gives, without adding to the parse count.
Location::Location() : kind_(&local_row()) {}

// Parses the member, not the moved-from parameter. On failure kind_ stays null and error_ is set;
// the accessors rely on exactly one of the two being present.
Location::Location(std::string text) : text_(std::move(text)) {
  auto parsed = router::parse(text_);
  if (!parsed) {
    error_ = std::move(parsed.error());
    return;
  }
  auto [row, authority] = row_and_authority(*parsed);
  kind_ = row;
  // The parsed views point into text_, so they are copied into strings here; kept as views, they
  // would dangle once the Location was copied or moved.
  authority_ = std::string(authority);
  path_ = std::string(inner_path(*parsed));
}

Result<Location> Location::parse(std::string text) {
  Location location(std::move(text));
  if (!location.ok()) return fail(location.error());
  return location;
}

// Checks nothing: the caller vouches that kind, authority and path are what the text stands for.
Location::Location(std::string text, const LocationKind* kind, std::string authority, std::string path)
    : text_(std::move(text)), kind_(kind), authority_(std::move(authority)), path_(std::move(path)) {}

Location Location::local(std::string_view path) {
  return Location(local_location(path), &local_row(), {}, std::string(path));
}

Location Location::archive(std::string_view archive_path) {
  return Location(zip_prefix(archive_path) + "/", &archive_row(), std::string(archive_path), "/");
}

Location Location::beside(const Location& other, std::string_view path) {
  if (!other.ok()) return other;
  std::string text = prefixed(other.prefix(), path);
  // The home forms read back as the parser reads them.
  if (other.kind_ == &kind_of(Service::ssh) && (path == "/~" || path.starts_with("/~/"))) path.remove_prefix(1);
  return Location(std::move(text), other.kind_, other.authority_, std::string(path));
}

Result<void> Location::check() const {
  if (!ok()) return fail(*error_);
  return {};
}

bool Location::is_archive() const { return kind_ == &archive_row(); }

// SSH has an empty key prefix, so its key is the bare host; a Drive account "ann" gives
// "gdrive:ann".
std::optional<std::string> Location::server_key() const {
  if (!kind_ || !kind_->service) return std::nullopt;
  return std::string(kind_->key_prefix) + authority_;
}

std::optional<std::string> Location::local_path() const {
  if (!ok() || !is_local()) return std::nullopt;
  return path_;
}

std::optional<std::string> Location::archive_file() const {
  if (!ok() || !is_archive()) return std::nullopt;
  return authority_;
}

// Gives the same text as prefix_of, but from the stored parts; a text that did not parse answers
// the local prefix.
std::string Location::prefix() const {
  if (!kind_ || is_local()) return std::string(kLocal);
  if (is_archive()) return zip_prefix(authority_);
  return std::string(kind_->scheme) + authority_;
}

std::string Location::stored() const {
  if (ok() && is_local()) return local_location(path_);
  return text_;
}

// The views point into this object, so it must outlive the form. The tests run from specific to
// general, and the last return takes whatever is left, which with the present table is SSH alone;
// a new remote kind needs its own branch before it.
Result<Form> Location::form() const {
  if (!kind_) return fail(*error_);
  if (is_local()) return Local{path_};
  if (is_archive()) return Archive{authority_, path_};
  if (kind_->saved) return Server{*kind_->saved, authority_, path_};
  if (kind_->service == Service::drive) return GDrive{authority_, path_};
  return Ssh{authority_, path_};
}

}  // namespace tovrel::router
