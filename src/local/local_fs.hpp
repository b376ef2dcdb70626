#pragma once
// The back end of every location on the local disk, GVfs mounts under the runtime folder included.
//
// Asynchronous operations run their system calls as blocking work on the runtime (core::run_blocking)
// and wait for it, so a stopped token ends the wait even while the disk does not answer. The back end's
// only state is the folder watcher's connection and its change log.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "local/volumes.hpp"
#include "local/watcher.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::local {

class Directory;

// What tests may change about the back end. Production code uses the defaults.
struct LocalOptions {
  // Folders whose trees are handled like GVfs mounts, besides the runtime folder's "gvfs".
  std::vector<std::string> gvfs_roots;
  // How long a listing on a GVfs mount may take (a whole listing) or wait for its next batch.
  std::chrono::steady_clock::duration gvfs_limit = std::chrono::seconds(30);
  // What the volume list and free space read from the system.
  Probes probes;
};

class LocalFS final : public vfs::FileSystem {
 public:
  using OnChange = std::function<void(std::vector<std::string>)>;

  // A back end without a folder watcher: `watch` and `lose_changes` do nothing, `take_changes` is absent.
  explicit LocalFS(LocalOptions options = {});
  // The back end with a running folder watcher whose batches reach `on_change` (called on the watcher's
  // own thread). When the watcher cannot start, "file watching unavailable: ..." goes to standard error
  // and the back end has no watcher. `on_change` must not drop the last reference to the back end.
  static std::shared_ptr<LocalFS> with_watcher(OnChange on_change, LocalOptions options = {});
  ~LocalFS() override;

  // Whether the folder watcher runs.
  bool watching() const { return watcher_ != nullptr; }
  // Whether the path lies on a GVfs mount (or below a root given in the options).
  bool is_gvfs_path(std::string_view path) const;
  // How long a look at the path may wait: on a GVfs mount, the options' limit, after which it fails
  // with the device-not-responding sentence; elsewhere no limit.
  std::optional<core::Deadline> device_deadline(std::string_view path) const;

  // ---- metadata ----------------------------------------------------------------------------------
  bool exists(const std::string& path, std::stop_token stop) override;
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) override;
  Result<std::optional<vfs::FileMeta>> entry(const std::string& path, std::stop_token stop) override;
  Result<vfs::EntryStat> stat(const std::string& path, std::stop_token stop) override;
  Result<std::string> canonicalize(const std::string& path, std::stop_token stop) override;
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token stop) override;
  Result<std::string> home_dir(std::stop_token stop) override;
  Result<std::string> join(const std::string& folder, const std::string& name) override;
  Result<std::string> file_name(const std::string& path) override;
  std::string title(const std::string& path) override;
  std::vector<vfs::Crumb> crumbs(const std::string& path) override;
  bool is_within(const std::string& path, const std::string& folder) override;
  Result<std::string> free_name(const std::string& folder, const std::string& name, std::stop_token stop) override;
  vfs::SearchProfile search_profile(const std::string& path) override;
  bool skip_search(const std::string& path) override;

  // ---- listing and measuring ---------------------------------------------------------------------
  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) override;
  Result<vfs::StreamPtr<vfs::DirectoryBatch>> stream_dir(const std::string& path, std::stop_token stop) override;
  Result<std::vector<vfs::FileMeta>> scan_dir(const std::string& path, std::stop_token stop) override;
  // Folders, files and the other entries whose kind the folder reports come from the listing alone; the
  // status of a link, or of an entry whose kind the file system does not report, is read at once.
  Result<std::vector<vfs::ScannedName>> scan_names(const std::string& path, std::stop_token stop) override;
  Result<vfs::FileMeta> scanned_meta(const std::string& path, std::stop_token stop) override;
  Result<vfs::DiskListing> disk_usage_dir(const std::string& path, std::stop_token stop) override;
  vfs::TreeSize tree_size(const std::string& path, std::stop_token stop) override;

  // ---- folder watcher ----------------------------------------------------------------------------
  void watch(const std::vector<std::string>& folders) override;
  std::optional<std::vector<std::string>> take_changes(const std::string& folder) override;
  void lose_changes(const std::string& folder) override;

  // ---- places, volumes and free space ------------------------------------------------------------
  std::vector<vfs::Place> places(std::stop_token stop) override;
  std::vector<vfs::Volume> volumes(std::stop_token stop) override;
  std::optional<vfs::Usage> usage(const std::string& path, std::stop_token stop) override;

  // ---- trash and recovery receipts (local/trash.cpp) ---------------------------------------------
  Result<vfs::TrashReceipt> trash_recorded(const std::string& path, std::stop_token stop) override;
  std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> trash_recorded_batch(
      const std::vector<std::string>& paths, std::stop_token stop) override;
  Result<void> restore_receipt(const vfs::TrashReceipt& receipt, std::stop_token stop) override;
  // The checks and renames of many receipts in one blocking task; an item whose data has to move across
  // volumes moves on its own before the next.
  std::vector<Result<void>> restore_receipts(const std::vector<vfs::TrashReceipt>& receipts,
                                             std::stop_token stop) override;
  Result<void> trash(const std::vector<std::string>& paths, std::stop_token stop) override;
  // Each entry is checked and moved in the folder it was listed in (local/listed.hpp).
  std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> trash_listed_batch(
      const std::vector<vfs::FileMeta>& listed, std::stop_token stop) override;
  Result<void> restore_entries(const std::vector<std::string>& paths, std::stop_token stop) override;
  Result<void> empty_trash(std::stop_token stop) override;

  // ---- file operations and copies (local/file_ops.cpp) -------------------------------------------
  // Nothing here ever replaces an existing entry by accident: creations are exclusive, renames and
  // moves never replace, copies refuse an existing destination. Only `replace_file` replaces.
  Result<void> create_dir(const std::string& path, std::stop_token stop) override;
  Result<void> create_file(const std::string& path, const std::optional<std::string>& template_path,
                           std::stop_token stop) override;
  Result<void> symlink(const std::string& target, const std::string& link, std::stop_token stop) override;
  Result<void> delete_item(const std::string& path, bool recursive, std::stop_token stop) override;
  Result<vfs::MoveSnapshot> prepare_move_removal(const std::string& path, std::stop_token stop) override;
  Result<void> remove_moved(const std::string& path, bool recursive, const vfs::MoveSnapshot& snapshot,
                            std::stop_token stop) override;
  // rmdir: nothing written into the folder meanwhile is ever lost.
  Result<void> remove_empty_folder(const std::string& path, std::stop_token stop) override;
  Result<void> rename(const std::string& from, const std::string& to, std::stop_token stop) override;
  Result<void> copy_file(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  Result<void> copy_file_with_options(const std::string& from, const std::string& to,
                                      const std::shared_ptr<vfs::Progress>& progress, bool replace,
                                      std::stop_token stop) override;
  Result<void> move_item(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string& path, std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Writer>> get_private_writer(const std::string& path, std::stop_token stop) override;
  // The writer of a streamed copy: the file takes its name only once complete.
  Result<vfs::Controlled<vfs::Writer>> get_controlled_writer(const std::string& path, std::stop_token stop) override;
  using vfs::FileSystem::deferred_writer;
  bool deferred_writer() override { return true; }
  std::size_t copy_lanes() override { return 8; }
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override;
  Result<std::string> read_link(const std::string& path, std::stop_token stop) override;
  Result<bool> has_extended_attributes(const std::string& path, std::stop_token stop) override;
  Result<void> set_mode(const std::string& path, std::uint32_t mode, std::stop_token stop) override;
  bool replaces_files(const std::string& path) override;
  Result<void> replace_file(const std::string& staged, const std::string& target, std::stop_token stop) override;

  // Acting on what was listed (local/listed.hpp): the entry's folder is opened without following a link
  // at any step, the entry checked against its record, and the change made relative to that folder.
  Result<void> delete_listed(const vfs::FileMeta& listed, bool recursive, std::stop_token stop) override;
  Result<void> rename_listed(const vfs::FileMeta& listed, const std::string& to, std::stop_token stop) override;
  Result<void> symlink_listed(const vfs::FileMeta& listed, const std::string& link, std::stop_token stop) override;
  Result<void> set_mode_listed(const vfs::FileMeta& listed, std::uint32_t mode, std::stop_token stop) override;
  // The destination folder is opened the same way and checked against its record; the copy reads and
  // writes only through the two open folders.
  Result<void> copy_listed(const vfs::FileMeta& listed, const vfs::FileMeta& into, const std::string& to,
                           const std::shared_ptr<vfs::Progress>& progress, bool replace, std::stop_token stop) override;
  Result<void> move_listed(const vfs::FileMeta& listed, const vfs::FileMeta& into, const std::string& to,
                           const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) override;

  // Refuses a copy from `from` to `to` when `to` exists (even as a dangling link), cannot be examined, or
  // lies inside the folder `from`. Runs on the calling thread.
  static Result<void> check_destination(const std::string& from, const std::string& to);
  // The canonical absolute path (every link resolved); the system's error unchanged. Runs on the
  // calling thread.
  static Result<std::string> real_path(const std::string& path);

  // ---- procedures shared by the local operations -------------------------------------------------

  // The link status of a path or of a directory entry, or the errno that reading it gave.
  using LinkStatus = std::expected<struct ::stat, int>;

  // The record of `path` (named `name`) from its statuses: the target status counts when present.
  static vfs::FileMeta file_meta(vfs::EntryPath path, std::string name, const LinkStatus& link,
                                 const std::optional<struct ::stat>& target, std::optional<std::uint32_t> child_count);
  // The shared text of a folder that its entries' paths begin with: the path and one "/" (none added
  // when the path already ends in "/").
  static vfs::EntryPath::Folder folder_text(const std::string& path);
  // The record of the entry `raw_name` (the system's bytes, followed by a NUL in memory as directory
  // entries and std::string data are) of the open folder `dir`, whose text (folder_text) is `folder`.
  // When `count` is set, a folder's entries (a linked folder's included) are counted. Runs on the
  // calling thread.
  static vfs::FileMeta entry_meta(const Directory& dir, const vfs::EntryPath::Folder& folder, std::string_view raw_name,
                                  bool count);
  // The record of an entry from its folder's listing alone: name, path, hidden flag and whether it is a
  // folder.
  static vfs::FileMeta listed_meta(const vfs::EntryPath::Folder& folder, std::string_view name, bool is_dir);
  // The record of a path, a folder's entries always counted. Runs on the calling thread.
  static vfs::FileMeta build_meta(const std::string& path);
  // The number of entries of a folder; absent when it cannot be opened or read.
  static std::optional<std::uint32_t> count_children(const std::string& path);

 private:
  // The two ends of a copy or move inside the local disk: the source entry in its open folder and the
  // new entry in the open destination folder (local/held_copy.hpp), with the paths messages name them
  // by and what keeps the folders open. Ends on a GVfs mount hold no folders: their paths are used.
  struct Ends {
    std::string from, to;
    int source_folder = -1;  // -1: the paths are used as they are
    std::string source_name;
    std::optional<vfs::Identity> identity;  // the source entry as listed
    int into = -1;
    std::string to_name;
    std::shared_ptr<const void> keep;
  };
  // The ends of a copy or move asked for by path: the folders the paths name (links in them followed, as
  // any path is), on a GVfs mount the paths alone.
  Result<Ends> ends_of_paths(const std::string& from, const std::string& to, std::string_view what) const;
  // The ends of a listed copy or move through the open folders `held` keeps (file_ops.cpp).
  Ends ends_through(const std::shared_ptr<const void>& held, const std::string& from, const std::string& to) const;
  // Whether the source of `ends` may be copied to its destination (blocking).
  static Result<void> check_ends(const Ends& ends);
  // The copy of the source of `ends`; `checked` when check_ends has passed already.
  Result<void> copy_between(const Ends& ends, const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop,
                            bool checked = false);
  // The move across devices of the source of `ends`.
  Result<void> move_across(const Ends& ends, const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop);

  LocalOptions options_;
  std::unique_ptr<Volumes> volumes_;
  std::shared_ptr<LockedChangeLog> log_;
  std::unique_ptr<FolderWatcher> watcher_;  // the watch connection; null when the watcher did not start
};

}  // namespace tovrel::local
