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
// the text must outlive the Location.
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
using Location = std::variant<Local, Ssh, GDrive, Server, Archive>;

Result<Location> parse(std::string_view text);

// The stored form: a local location becomes "local://" + its path; everything else, text that does not
// parse included, is returned unchanged.
std::string normalize(std::string_view text);
// The path of a local location; absent for every other location and for text that does not parse.
std::optional<std::string> local_path(std::string_view text);
// The archive file's path of an archive location; absent otherwise.
std::optional<std::string> archive_path(std::string_view text);
// The server key of a remote location: the SSH host, "gdrive:" + account, or the kind's key prefix + id.
// Absent for local and archive locations and for text that does not parse.
std::optional<std::string> server_of(std::string_view text);
// kLocalScheme + path: the location of a path on this computer.
std::string local_location(std::string_view path);
// "zip://" + archive + "::".
std::string zip_prefix(std::string_view archive);

// The prefix that names a location's back end; the prefix followed by the location's path gives the
// location back (see `prefixed` for the SSH home forms).
std::string prefix_of(const Location& location);
// The path the back end understands: the variant's path, or the inner path of an archive.
std::string_view inner_path(const Location& location);
// prefix + path. A home-form SSH path ("~", "~/...") gets a "/" in between, so that the result is again
// a location of this syntax (ssh://host/~/src).
std::string prefixed(std::string_view prefix, std::string_view path);

}  // namespace tovrel::router
