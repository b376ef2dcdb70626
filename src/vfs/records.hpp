#pragma once
// The records every back end describes its entries with, and their JSON forms.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "vfs/entry_path.hpp"

namespace tovrel::vfs {

// An entry's identity on its host: the device and inode numbers of the entry itself (a symbolic link's
// own, not its target's).
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  // "device:inode", both in decimal.
  std::string text() const;
  bool operator==(const Identity&) const = default;
};

struct FileMeta {
  std::string name;
  EntryPath path;
  bool is_dir = false;
  bool is_symlink = false;
  bool hidden = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
  std::optional<std::uint32_t> mode;
  std::optional<std::uint32_t> child_count;
  std::optional<Identity> identity;  // kept inside the core; never written

  bool operator==(const FileMeta&) const = default;
};

struct Capabilities {
  bool write = true;
  std::optional<bool> rename;
  bool trash = true;
  bool restore_trash = true;
  bool replace = true;
  bool open_external = true;
  bool preview = true;
  bool terminal = true;
  bool shell = true;
  bool permissions = true;

  bool operator==(const Capabilities&) const = default;
};

// What a file server reached only by its own protocol (FTP, WebDAV, S3) offers: files are written and
// previewed; there is no trash, no replacing, no opening in other programs, no terminal, shell or
// permissions. Back ends set `rename` themselves.
inline Capabilities server_capabilities() {
  Capabilities c;
  c.trash = false;
  c.restore_trash = false;
  c.replace = false;
  c.open_external = false;
  c.terminal = false;
  c.shell = false;
  c.permissions = false;
  return c;
}

struct Crumb {
  std::string name;
  std::string path;
  bool operator==(const Crumb&) const = default;
};

struct Place {
  std::string kind;
  std::string name;
  std::string path;
  bool operator==(const Place&) const = default;
};

struct Volume {
  std::string name;
  std::string path;
  std::string device;
  std::string file_system;
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  bool removable = false;
  std::string kind;
  bool operator==(const Volume&) const = default;
};

struct Usage {
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  bool operator==(const Usage&) const = default;
};

struct EntryStat {
  std::optional<std::int64_t> accessed;
  std::optional<std::int64_t> created;
  std::optional<std::string> owner;
  std::optional<std::string> group;
  std::optional<std::string> link_target;
  bool operator==(const EntryStat&) const = default;
};

struct TreeSize {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  bool partial = false;
  bool operator==(const TreeSize&) const = default;
};

struct DirectoryBatch {
  std::vector<FileMeta> entries;
  bool complete = false;
};

struct DiskEntry {
  FileMeta meta;
  std::optional<std::uint64_t> device;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> hard_link;  // device, inode
  std::uint64_t allocated = 0;
};

struct DiskListing {
  std::optional<std::uint64_t> device;
  std::vector<DiskEntry> entries;
  std::uint64_t allocated = 0;
};

struct SearchProfile {
  std::uint64_t walk_concurrency = 24;
  std::uint64_t content_concurrency = 4;
  std::uint64_t file_byte_limit = 16ull * 1024 * 1024;
  std::uint64_t search_byte_limit = 256ull * 1024 * 1024;
  std::chrono::nanoseconds walk_reuse = std::chrono::seconds(300);
};

struct HostEntry {
  FileMeta meta;
  std::string parent;
  unsigned depth = 0;
};

// One item of a walk run on a location's host: entries found, a folder the host refused to read, or a
// line of the host tool's error output.
struct HostWalkUnreadable {
  std::string message;
};
struct HostWalkError {
  std::string line;
};
using HostWalkEvent = std::variant<std::vector<HostEntry>, HostWalkUnreadable, HostWalkError>;

struct MatchLine {
  std::uint64_t line = 0;
  std::string text;
};

struct HostGrepHit {
  std::string path;
  std::vector<MatchLine> lines;
  std::uint64_t count = 0;  // matching lines the host counted (the lines listed are the first of them)
};

// Snapshot a back end records before a move across back ends removes its source.
using MoveSnapshot = std::vector<std::pair<std::string, std::string>>;

// JSON forms (keys in the record's order).
Json to_json(const FileMeta& m);
Result<FileMeta> file_meta_from_json(const Json& v);
// The same for an entry of a parsed text (a node of `doc`'s value): a key given twice is refused.
Result<FileMeta> file_meta_from_json(const Json& v, const json_read::Parsed<Json>& doc);
// Appends the JSON text of one entry without building a JSON value (for large listings).
void append_json(std::string& out, const FileMeta& m);
Json to_json(const Capabilities& c);
Json to_json(const Crumb& c);
Json to_json(const Place& p);
Json to_json(const Volume& v);
Json to_json(const TreeSize& t);
Json to_json(const MatchLine& m);

// Milliseconds since 1970-01-01 UTC of a system time; absent when the time could not be obtained.
std::optional<std::int64_t> millis(const Result<std::chrono::system_clock::time_point>& time);
// The same from seconds and nanoseconds as the system reports them (struct timespec).
std::int64_t millis(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace tovrel::vfs
