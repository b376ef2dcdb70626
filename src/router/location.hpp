#pragma once
// Location strings: the one text form that names a place on any back end, and the pure functions over
// it. Nothing here does I/O, keeps state or takes a lock.
//
//   local:///home/ann, /home/ann, docs        a path on this computer
//   ssh://host, ssh://host/~/src, ssh://host/etc  a path on an SSH host ("~" forms name the remote home)
//   gdrive://account/My Drive                a path in a Google Drive account
//   s3://<64 hex digits>/path (webdav://, ftp://)  a path on a saved server
//   zip://<archive>::/inner                  a path inside an archive file on this computer
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "router/kinds.hpp"
#include "vfs/entry_path.hpp"

namespace tovrel::router {

// The texts of a saved-server kind, from its row of the kinds table (router/kinds.hpp).
// "s3://", "webdav://", "ftp://".
std::string_view scheme(SavedKind kind);
// The server-key prefix: "s3:", "webdav:", "ftp:".
std::string_view key_prefix(SavedKind kind);
// The short name used in messages and as the label of a server without a live session: "S3", "WebDAV", "FTP".
std::string_view label(SavedKind kind);
// The scheme of the kind followed by the id.
std::string uri_prefix(SavedKind kind, std::string_view id);

// The parsed forms. Every field borrows from the text that was parsed (or from a string literal), so
// the text must outlive the form.
struct Local {
  std::string_view path;  // as written: absolute, relative or empty
};
struct Ssh {
  std::string_view host;
  std::string_view path;  // "~", "~/..." or "/..."
};
struct GDrive {
  std::string_view account;
  std::string_view path;  // begins with "/"
};
struct Server {
  SavedKind kind;
  std::string_view id;    // 64 lowercase hexadecimal digits
  std::string_view path;  // begins with "/"
};
struct Archive {
  std::string_view archive;  // the archive file's local path
  std::string_view inner;    // begins with "/"
};
using Form = std::variant<Local, Ssh, GDrive, Server, Archive>;

Result<Form> parse(std::string_view text);
// How many texts `parse` has read since the process started: a figure for tests and measurements.
std::uint64_t parse_count();

// A location parsed once and carried as a value: its text as given, the row of its kind, the server it
// names and the path its back end understands. Text enters the core as a string and becomes a Location
// where it is first used, in plain sight: `Location::parse(text)` answers the location or the parser's
// error; a caller that hands the text on whatever it holds writes `Location(text)`, which keeps the
// parser's error for every router method to answer. The router's methods take a Location as it is and
// the locations they answer are built from their parts, never parsed again.
class Location {
 public:
  // The empty text: the local location with an empty path.
  Location();
  // Parses `text`; a text that is no location gives a Location holding the parser's error.
  explicit Location(std::string text);
  explicit Location(std::string_view text) : Location(std::string(text)) {}
  explicit Location(const char* text) : Location(std::string(text)) {}
  // Parses `text`: the location, or the parser's error.
  static Result<Location> parse(std::string text);
  // The location of a path on this computer, built without parsing.
  static Location local(std::string_view path);
  // The root of the archive file at a local path ("zip://" + path + "::/"), built without parsing.
  static Location archive(std::string_view archive_path);
  // The location of `path` under the prefix of `other` (its back end), built without parsing.
  static Location beside(const Location& other, std::string_view path);

  // The text as given.
  const std::string& text() const { return text_; }
  // The parser's error, when the text is no location.
  bool ok() const { return kind_ != nullptr; }
  const Error& error() const { return *error_; }
  Result<void> check() const;
  // The row of the location's kind; only for a location that parsed.
  const LocationKind& kind() const { return *kind_; }
  bool is_local() const { return kind_ == &kLocationKinds.front(); }
  bool is_archive() const;
  std::optional<SavedKind> saved() const { return kind_ ? kind_->saved : std::nullopt; }
  // The SSH host, the Drive account, the saved server's id or the archive file's local path; empty for
  // a local location.
  const std::string& authority() const { return authority_; }
  // The server key of a remote location: the SSH host, "gdrive:" + account, or the kind's key prefix +
  // id. Absent for local and archive locations and for a text that did not parse.
  std::optional<std::string> server_key() const;
  // The path the back end understands: the local path, the remote path, the inner path of an archive.
  const std::string& path() const { return path_; }
  // The path on this computer of a local location; absent for every other and for a text that did not
  // parse.
  std::optional<std::string> local_path() const;
  // The archive file's path of an archive location; absent for every other.
  std::optional<std::string> archive_file() const;
  // The prefix that names the back end (prefix_of).
  std::string prefix() const;
  // The stored form: a local location becomes "local://" + its path; every other, a text that did not
  // parse included, is its text unchanged.
  std::string stored() const;
  // The parsed form, borrowing from this Location; the parser's error when it did not parse.
  Result<Form> form() const;

  bool operator==(const Location& other) const { return text_ == other.text_; }

 private:
  Location(std::string text, const LocationKind* kind, std::string authority, std::string path);

  std::string text_;
  const LocationKind* kind_ = nullptr;
  std::string authority_;
  std::string path_;
  std::optional<Error> error_;
};

// kLocalScheme + path: the location of a path on this computer.
std::string local_location(std::string_view path);
// "zip://" + archive + "::".
std::string zip_prefix(std::string_view archive);

// The prefix that names a location's back end; the prefix followed by the location's path gives the
// location back (see `prefixed` for the SSH home forms).
std::string prefix_of(const Form& location);
// The path the back end understands: the variant's path, or the inner path of an archive.
std::string_view inner_path(const Form& location);
// prefix + path. A home-form SSH path ("~", "~/...") gets a "/" in between, so that the result is again
// a location of this syntax (ssh://host/~/src).
std::string prefixed(std::string_view prefix, std::string_view path);

}  // namespace tovrel::router
