#pragma once
// Entry stamps: what an entry looked like at one moment, so that an operation can prove, right before
// an irreversible or recoverable step, that the entry is still the one the user saw. A stamp works
// through any back end: it uses only `meta` and `scan_dir`.
//
// Capture and check block their thread (they run on the runtime) and take no lock. The entry can still
// change between a check and the caller's next step; the stamp narrows that window, it does not close it.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "vfs/file_system.hpp"
#include "vfs/records.hpp"

namespace tovrel::operations {

class EntryStamp {
 public:
  // The stamp of the entry at `path`: its metadata, and for a real folder (not a link) everything below
  // it. Errors of the back end pass through unchanged.
  static Result<EntryStamp> capture(vfs::FileSystem& fs, const std::string& path, std::stop_token stop = {});

  // The stamp of an entry as it was listed, its own metadata only (nothing below a folder is compared).
  static EntryStamp of_entry(vfs::FileMeta meta) { return EntryStamp(std::move(meta), std::nullopt); }

  // Whether the entry now at `path` is still the stamped one. A difference fails with "{path} changed
  // since its metadata was captured; leave it intact and review the change before retrying"; errors of
  // the back end pass through unchanged.
  Result<void> check(vfs::FileSystem& fs, const std::string& path, std::stop_token stop = {}) const;

  // Whether `current` still matches `stamped`: identity (only when the stamp has one), kind, size,
  // modification time (ignored for a real folder when `ignore_folder_time`), mode and child count.
  static bool matches_with(const vfs::FileMeta& stamped, const vfs::FileMeta& current, bool ignore_folder_time);

  // Everything below `folder` at any depth (files, folders and links; links to folders are not
  // entered), listed one folder at a time, sorted by path byte by byte. The first listing that fails
  // ends the walk with its error.
  static Result<std::vector<vfs::FileMeta>> descendants(vfs::FileSystem& fs, const std::string& folder,
                                                        std::stop_token stop = {});

  const vfs::FileMeta& meta() const { return meta_; }
  // Present exactly when the entry was a real folder.
  const std::optional<std::vector<vfs::FileMeta>>& descendants() const { return descendants_; }

 private:
  EntryStamp(vfs::FileMeta meta, std::optional<std::vector<vfs::FileMeta>> descendants)
      : meta_(std::move(meta)), descendants_(std::move(descendants)) {}

  vfs::FileMeta meta_;
  std::optional<std::vector<vfs::FileMeta>> descendants_;
};

// Makes the local back end's moves across devices prove their sources unchanged with entry stamps
// before deleting them. Called once at start-up, before any move runs.
void install_move_stamps();

}  // namespace tovrel::operations
