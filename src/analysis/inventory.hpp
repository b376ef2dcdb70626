#pragma once
// The folder inventory: every entry below a folder on any location, listed one folder at a time,
// breadth first, with totals, a status and the messages of the folders that could not be listed. The
// walk reads no file contents. The report, the comparison and the sync start from it; the usage
// measurement walks on its own but answers its totals in the same record.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "vfs/file_system.hpp"
#include "vfs/progress.hpp"
#include "vfs/records.hpp"

namespace tovrel::analysis {

// Most entries an inventory stores, and most error messages it keeps.
inline constexpr std::uint64_t kEntryLimit = 100'000;
inline constexpr std::size_t kErrorLimit = 30;

struct Entry {
  vfs::FileMeta file;              // as the folder listing gave it
  std::vector<std::string> parts;  // path components below the root, the entry's own name last
};

struct Inventory {
  std::vector<Entry> entries;       // breadth first, each folder's entries in listing order
  std::uint64_t bytes = 0;          // sizes of the entries counted in `files`, saturating
  std::uint64_t files = 0;          // entries that are not real folders (links to folders included)
  std::uint64_t dirs = 0;           // real folders
  std::string status = "complete";  // "complete", "partial", "cancelled" or "entry_limit"
  std::vector<std::string> errors;  // the first kErrorLimit messages

  // A folder whose listing failed: keeps the message while fewer than kErrorLimit are kept; the
  // status becomes "partial" either way.
  void unreadable(std::string message);
};

// Adds without wrapping: the largest value stays.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Whether the record is a real folder (not a link to one).
inline bool real_folder(const vfs::FileMeta& m) { return m.is_dir && !m.is_symlink; }

// Walks the tree below `root` with `fs` (the router in the commands). Never fails: unreadable folders,
// the entry limit and a cancel of `progress` end up in the status and the errors. Cancellation is seen
// within 40 ms even while a listing hangs; pausing does not hold the walk.
Inventory inventory(vfs::FileSystem& fs, const std::string& root, const std::shared_ptr<vfs::Progress>& progress);

// Takes each entry of the walk as it comes instead of storing it (the entry limit still counts it).
using EntrySink = std::function<void(vfs::FileMeta&&)>;

// The same walk, handing every entry to `take` (no parts are made): the inventory's `entries` stay
// empty while its counters, status and errors are those of `inventory`.
Inventory inventory(vfs::FileSystem& fs, const std::string& root, const std::shared_ptr<vfs::Progress>& progress,
                    const EntrySink& take);

// {"entries", "bytes", "files", "dirs", "status", "errors"}.
Json to_json(const Inventory& inventory);

}  // namespace tovrel::analysis
