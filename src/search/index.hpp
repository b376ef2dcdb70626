#pragma once
// Snapshot indexes: the stored inventory of a local folder tree (every entry below it with its
// metadata and path components), one JSON file per root in the configuration folder's "indexes".
// A search with the engine "index" takes its entries from the root's snapshot instead of walking.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::search {

// One entry of an inventory: the entry and its path components below the root (the last its name).
struct InventoryEntry {
  vfs::FileMeta file;
  std::vector<std::string> parts;
};

struct Snapshot {
  std::string root;
  std::uint64_t created = 0;
  std::vector<InventoryEntry> entries;
};

inline constexpr std::uint64_t kIndexEntries = 100'000;
inline constexpr std::uint64_t kIndexBytes = 134'217'728;

// The entries below a root, breadth first. `status` is "complete", "partial" (a folder could not be
// listed; `errors` says which), "cancelled" or "entry_limit" (more than 100,000 entries).
struct Inventory {
  std::vector<InventoryEntry> entries;
  std::string status;
  std::vector<std::string> errors;
};
Inventory inventory(const vfs::FileSystemPtr& router, const std::string& root, std::stop_token stop);

SortedJson to_sorted_json(const Snapshot& s);
Result<Snapshot> snapshot_from_text(std::string_view text);

namespace index {

class Indexes {
 public:
  explicit Indexes(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // The configuration folder's "indexes".
  static Indexes at(const std::filesystem::path& config_dir) { return Indexes(config_dir / "indexes"); }

  // The index file of a root: the SHA-256 of the root's text in hexadecimal, then ".json".
  std::filesystem::path file(const std::string& root) const;
  // Reads the snapshot in `file`, refusing a missing file, one over 128 MiB, one of another root and
  // one of more than 100,000 entries. Blocks.
  static Result<Snapshot> load(const std::filesystem::path& file, const std::string& root);
  // Takes the inventory of a local location and saves it as the root's index; the number of entries.
  // Nothing is written unless the inventory is complete.
  Result<std::uint64_t> build(const vfs::FileSystemPtr& router, const std::string& location,
                              std::stop_token stop) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace index

}  // namespace tovrel::search
