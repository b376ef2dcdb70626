#pragma once
// Entry stamps: what an entry looked like at one moment, so that an operation can prove, right before
// an irreversible or recoverable step, that the entry is still the one the user saw. A stamp works
// through any back end: it uses only `meta` and `scan_dir`.
//
// Capture and check block their thread (they run on the runtime) and take no lock. The entry can still
// change between a check and the caller's next step; the stamp narrows that window, it does not close it.
#include <concepts>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "router/location.hpp"
#include "vfs/file_system.hpp"
#include "vfs/records.hpp"

namespace tovrel::router {
class VfsRouter;
}

namespace tovrel::operations {

class EntryStamp {
 public:
  // The stamp of the entry at `path`: its metadata, and for a real folder (not a link) everything below
  // it. Errors of the back end pass through unchanged.
  static Result<EntryStamp> capture(vfs::FileSystem& fs, const std::string& path, std::stop_token stop = {});
  // The same through the router, with the location parsed already: the folders below it are reached
  // as locations built from their parts. Only a Location chooses these forms; a text keeps to the ones
  // over `vfs::FileSystem`.
  template <std::same_as<router::Location> L>
  static Result<EntryStamp> capture(router::VfsRouter& router, const L& location, std::stop_token stop = {}) {
    return capture_at(router, location, stop);
  }

  // The stamp of an entry as it was listed, its own metadata only (nothing below a folder is compared).
  static EntryStamp of_entry(vfs::FileMeta meta) { return EntryStamp(std::move(meta), std::nullopt); }

  // Whether the entry now at `path` is still the stamped one. A difference fails with "{path} changed
  // since its metadata was captured; leave it intact and review the change before retrying"; errors of
  // the back end pass through unchanged.
  Result<void> check(vfs::FileSystem& fs, const std::string& path, std::stop_token stop = {}) const;
  template <std::same_as<router::Location> L>
  Result<void> check(router::VfsRouter& router, const L& location, std::stop_token stop = {}) const {
    return check_at(router, location, stop);
  }

  // Whether `current` still matches `stamped`: identity (only when the stamp has one), kind, size,
  // modification time (ignored for a real folder when `ignore_folder_time`), mode and child count.
  static bool matches_with(const vfs::FileMeta& stamped, const vfs::FileMeta& current, bool ignore_folder_time);

  // Everything below `folder` at any depth (files, folders and links; links to folders are not
  // entered), listed a depth at a time (the folders of one depth side by side on the local disk, else
  // one at a time), sorted by path byte by byte. The first listing that fails, breadth first, ends the
  // walk with its error.
  static Result<std::vector<vfs::FileMeta>> descendants(vfs::FileSystem& fs, const std::string& folder,
                                                        std::stop_token stop = {});
  template <std::same_as<router::Location> L>
  static Result<std::vector<vfs::FileMeta>> descendants(router::VfsRouter& router, const L& folder,
                                                        std::stop_token stop = {}) {
    return descendants_at(router, folder, stop);
  }

  const vfs::FileMeta& meta() const { return meta_; }
  // Present exactly when the entry was a real folder.
  const std::optional<std::vector<vfs::FileMeta>>& descendants() const { return descendants_; }

 private:
  EntryStamp(vfs::FileMeta meta, std::optional<std::vector<vfs::FileMeta>> descendants)
      : meta_(std::move(meta)), descendants_(std::move(descendants)) {}
  static Result<EntryStamp> capture_at(router::VfsRouter& router, const router::Location& location,
                                       std::stop_token stop);
  Result<void> check_at(router::VfsRouter& router, const router::Location& location, std::stop_token stop) const;
  static Result<std::vector<vfs::FileMeta>> descendants_at(router::VfsRouter& router, const router::Location& folder,
                                                           std::stop_token stop);
  // Capture and check over a file system and the form of a place it takes (a text, or a location).
  template <class FileSystem, class Place>
  static Result<EntryStamp> capture_in(FileSystem& fs, const Place& at, std::stop_token stop);
  template <class FileSystem, class Place>
  Result<void> check_in(FileSystem& fs, const Place& at, const std::string& path, std::stop_token stop) const;

  vfs::FileMeta meta_;
  std::optional<std::vector<vfs::FileMeta>> descendants_;
};

// Makes the local back end's moves across devices prove their sources unchanged with entry stamps
// before deleting them. Called once at start-up, before any move runs.
void install_move_stamps();

}  // namespace tovrel::operations
