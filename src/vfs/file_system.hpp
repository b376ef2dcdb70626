#pragma once
// The file-system interface every kind of location implements, with the default behaviours a back end
// keeps unless it supplies its own.
//
// Back ends are held through std::shared_ptr<FileSystem> and must be safe to call from several threads
// at once. Immediate operations never block. Every other operation blocks the pool thread it runs on
// and takes a std::stop_token last; an operation that fails answers a finished user-facing sentence.
// Every asynchronous default calls the back end's own operations one after another and adds no text
// to their errors.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/stop.hpp"
#include "vfs/progress.hpp"
#include "vfs/records.hpp"
#include "vfs/stream.hpp"

namespace tovrel::vfs {

// What a search asks a location's host to walk, and what to look for in file contents. The search
// fills these in; the defaults ignore them.
struct HostWalkRequest {
  std::vector<std::string> ignore;  // wildcard patterns of names left out of the walk
  bool recursive = true;
  bool hidden = false;
  bool ignore_case = true;
};
// The pattern is a byte-oriented extended regular expression without case folding of its own; the host
// hands it to its line search as the argument after "-e" (search::grep_pattern_arguments).
struct HostGrepRequest {
  std::string pattern;
};

// An entry of a quick folder listing (`scan_names`). With `status` its record is the one `scan_dir`
// makes; without it, the record holds only what the folder's listing itself tells: the name, the path,
// whether it is hidden and whether it is a folder (a link is never given so), and `scanned_meta` of its
// path reads the rest.
struct ScannedName {
  FileMeta meta;
  bool status = true;
};

// One entry of the user's trash, as the trash library lists it.
struct TrashEntry {
  std::string info_path;        // the entry's info file; its identity
  std::string name;             // the last component of the item's original path
  std::string original_folder;  // the folder the item was trashed from, absolute
  std::int64_t deleted_at = 0;  // deletion time in seconds since the Unix epoch
  bool operator==(const TrashEntry&) const = default;
};

// The recovery receipt of one item moved to the trash. Kept in memory only.
struct TrashReceipt {
  std::string original;                // the path as the caller passed it to the trashing operation
  TrashEntry entry;                    // the trash entry the move created
  std::optional<std::string> version;  // the entry's version text right after the move
  bool operator==(const TrashReceipt&) const = default;
};

// A reader or writer with the control that reaches its transfer machinery (absent when none).
template <class T>
using Controlled = std::pair<std::unique_ptr<T>, std::shared_ptr<TransferControl>>;

class FileSystem : public std::enable_shared_from_this<FileSystem> {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  // 1. (immediate) Whether writers finish their upload when shut down. Default false.
  virtual bool deferred_writer();
  // The same for the writers of `path`: the router answers from the back end of that location. Default:
  // deferred_writer().
  virtual bool deferred_writer(const std::string& path);
  // (immediate) How many file copies a streamed transfer may run through this back end at once, each
  // on its own thread. Default 1: one after the other.
  virtual std::size_t copy_lanes();
  // 2. (immediate) Default: every flag true, `rename` absent.
  virtual Capabilities capabilities(const std::string& path);
  // 3. Removes something an interrupted operation created: `meta`, then `delete_item`, recursive for a
  // real folder.
  virtual Result<void> cleanup_created(const std::string& path, std::stop_token stop);
  // 4. What the back end records about a move's source before copying it. Default: nothing.
  virtual Result<MoveSnapshot> prepare_move_removal(const std::string& path, std::stop_token stop);
  // 5. Removes a moved source. Default: `delete_item(path, recursive)`, the snapshot ignored.
  virtual Result<void> remove_moved(const std::string& path, bool recursive, const MoveSnapshot& snapshot,
                                    std::stop_token stop);
  // 6. (immediate) Whether the reported size equals the number of bytes the reader yields. Default true.
  virtual bool exact_size(const std::string& path);
  // 7. Default: "recoverable trash is not supported here".
  virtual Result<TrashReceipt> trash_recorded(const std::string& path, std::stop_token stop);
  // 8. `trash_recorded` of each path in order; never fails as a whole.
  virtual std::pair<std::vector<TrashReceipt>, std::vector<Error>> trash_recorded_batch(
      const std::vector<std::string>& paths, std::stop_token stop);
  // 9. Default: "restoring from trash is not supported here".
  virtual Result<void> restore_receipt(const TrashReceipt& receipt, std::stop_token stop);
  // 9a. `restore_receipt` of each receipt in order, one answer each; never fails as a whole. Default:
  // `restore_receipt` a receipt at a time.
  virtual std::vector<Result<void>> restore_receipts(const std::vector<TrashReceipt>& receipts, std::stop_token stop);
  // 10.
  virtual Result<std::vector<FileMeta>> list_dir(const std::string& path, std::stop_token stop) = 0;
  // 11. Default: `list_dir`, answered as one complete batch.
  virtual Result<StreamPtr<DirectoryBatch>> stream_dir(const std::string& path, std::stop_token stop);
  // 12. Default: `list_dir`.
  virtual Result<std::vector<FileMeta>> scan_dir(const std::string& path, std::stop_token stop);
  // The listing of a walk that looks at most entries by their names only: each entry's record from the
  // folder's listing alone where the back end can give it so (without `status`), else `scan_dir`'s.
  // Default: `scan_dir`, every record whole.
  virtual Result<std::vector<ScannedName>> scan_names(const std::string& path, std::stop_token stop);
  // The record `scan_dir` makes of the entry at `path`, for an entry that `scan_names` gave without its
  // status. Default: `meta`.
  virtual Result<FileMeta> scanned_meta(const std::string& path, std::stop_token stop);
  // 13. Default: `scan_dir`, each record's size as its allocation (0 for folders).
  virtual Result<DiskListing> disk_usage_dir(const std::string& path, std::stop_token stop);
  // 14. (immediate) Default: the default profile.
  virtual SearchProfile search_profile(const std::string& path);
  // 15. (immediate) Whether a search walk leaves the path out. Default false.
  virtual bool skip_search(const std::string& path);
  // 16. A walk run on the location's host; null when the back end has none (the default).
  virtual StreamPtr<HostWalkEvent> host_walk(const std::string& root, const HostWalkRequest& request,
                                             std::stop_token stop);
  // 17. A content search run on the location's host; null when the back end has none (the default).
  virtual StreamPtr<HostGrepHit> host_grep(const std::string& root, const HostGrepRequest& request,
                                           std::stop_token stop);
  // 18.
  virtual Result<std::string> home_dir(std::stop_token stop) = 0;
  // 19.
  virtual Result<std::optional<std::string>> parent(const std::string& path, std::stop_token stop) = 0;
  // 20.
  virtual Result<std::string> canonicalize(const std::string& path, std::stop_token stop) = 0;
  // 21. (immediate) Default: posix::join.
  virtual Result<std::string> join(const std::string& folder, const std::string& name);
  // 22. (immediate) Default: posix::file_name.
  virtual Result<std::string> file_name(const std::string& path);
  // 23. (immediate) Default: posix::title.
  virtual std::string title(const std::string& path);
  // 24. (immediate) Default: posix::crumbs.
  virtual std::vector<Crumb> crumbs(const std::string& path);
  // 25. (immediate) The path of the next-to-last crumb; absent when there are fewer than two.
  virtual std::optional<std::string> entry_parent(const std::string& path);
  // 26. (immediate) Default: posix::is_within.
  virtual bool is_within(const std::string& path, const std::string& root);
  // 27. Default: vfs::free_name over this back end's `join` and `exists`.
  virtual Result<std::string> free_name(const std::string& folder, const std::string& name, std::stop_token stop);
  // 28. Default: true exactly when `meta` succeeds.
  virtual bool exists(const std::string& path, std::stop_token stop);
  // 29.
  virtual Result<FileMeta> meta(const std::string& path, std::stop_token stop) = 0;
  // 30. Default: `meta`; when it fails, absent if the path does not exist, else `meta`'s error.
  virtual Result<std::optional<FileMeta>> entry(const std::string& path, std::stop_token stop);
  // 31. Default: `meta`, answered as a stat with every field absent.
  virtual Result<EntryStat> stat(const std::string& path, std::stop_token stop);
  // 32. Never fails: failures, unreadable parts and cancellation (the token stopped) make the result
  // partial. Default: `meta` of the path, then the tree walk of a real folder.
  virtual TreeSize tree_size(const std::string& path, std::stop_token stop);
  // 33.
  virtual Result<void> create_dir(const std::string& path, std::stop_token stop) = 0;
  // Makes the folder at `path` readable and writable by this user alone (mode 0700), for work folders.
  // Default: `create_dir`, then `set_mode` 0700 where the back end has modes (an unsupported one is
  // ignored).
  virtual Result<void> create_private_dir(const std::string& path, std::stop_token stop);
  // 34.
  virtual Result<void> create_file(const std::string& path, const std::optional<std::string>& template_path,
                                   std::stop_token stop) = 0;
  // 35. (immediate) The refusal text of every refusing default.
  virtual std::string unsupported();
  // 36. Default: refused.
  virtual Result<void> symlink(const std::string& target, const std::string& link, std::stop_token stop);
  // 37.
  virtual Result<void> delete_item(const std::string& path, bool recursive, std::stop_token stop) = 0;
  // Removes the folder at `path` only while it is empty; a folder that holds anything fails with the
  // os code ENOTEMPTY and stays as it is. Default: `list_dir`, then `delete_item` (recursive) when the
  // listing is empty; back ends that can remove an empty folder in one step, with nothing able to slip
  // in between, do that instead.
  virtual Result<void> remove_empty_folder(const std::string& path, std::stop_token stop);
  // 38.
  virtual Result<void> rename(const std::string& from, const std::string& to, std::stop_token stop) = 0;
  // 39.
  virtual Result<void> copy_file(const std::string& from, const std::string& to,
                                 const std::shared_ptr<Progress>& progress, std::stop_token stop) = 0;
  // 40. Default: `copy_file`, the replace flag ignored.
  virtual Result<void> copy_file_with_options(const std::string& from, const std::string& to,
                                              const std::shared_ptr<Progress>& progress, bool replace,
                                              std::stop_token stop);
  // 41.
  virtual Result<void> move_item(const std::string& from, const std::string& to,
                                 const std::shared_ptr<Progress>& progress, std::stop_token stop) = 0;
  // 42.
  virtual Result<std::unique_ptr<Reader>> get_reader(const std::string& path, std::stop_token stop) = 0;
  // 43. Default: `get_reader`, without a control.
  virtual Result<Controlled<Reader>> get_controlled_reader(const std::string& path, std::stop_token stop);
  // 44.
  virtual Result<std::unique_ptr<Writer>> get_writer(const std::string& path, std::stop_token stop) = 0;
  // 45. Default: `get_writer`, without a control.
  virtual Result<Controlled<Writer>> get_controlled_writer(const std::string& path, std::stop_token stop);
  // A writer for a new file that only this user can read (mode 0600) from its creation on, for staged
  // saves whose content must not be visible to others before it takes the original's mode. Default:
  // `get_writer`, then `set_mode` 0600 before the first byte is written.
  virtual Result<std::unique_ptr<Writer>> get_private_writer(const std::string& path, std::stop_token stop);
  // 46.
  virtual Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) = 0;
  // 47. Default: refused.
  virtual Result<std::string> read_link(const std::string& path, std::stop_token stop);
  // Whether the entry at `path` (a link not followed) carries extended attributes, access control lists
  // among them, that a streamed copy to another back end would lose. Default: false.
  virtual Result<bool> has_extended_attributes(const std::string& path, std::stop_token stop);
  // 48. Default: refused.
  virtual Result<void> set_mode(const std::string& path, std::uint32_t mode, std::stop_token stop);
  // 49. (immediate) Whether `replace_file` is available. Default false.
  virtual bool replaces_files(const std::string& path);
  // 50. Default: refused.
  virtual Result<void> replace_file(const std::string& staged, const std::string& target, std::stop_token stop);
  // 51. Default: refused.
  virtual Result<void> trash(const std::vector<std::string>& paths, std::stop_token stop);
  // 52. Default: refused.
  virtual Result<void> restore_entries(const std::vector<std::string>& paths, std::stop_token stop);
  // 53. Default: refused.
  virtual Result<void> empty_trash(std::stop_token stop);
  // 54.
  virtual std::vector<Place> places(std::stop_token stop) = 0;
  // 55. Default: none.
  virtual std::vector<Volume> volumes(std::stop_token stop);
  // 56. Never fails. Default: absent.
  virtual std::optional<Usage> usage(const std::string& path, std::stop_token stop);
  // 57. (immediate) Default: does nothing.
  virtual void watch(const std::vector<std::string>& folders);
  // 58. (immediate) Default: absent.
  virtual std::optional<std::vector<std::string>> take_changes(const std::string& folder);
  // 59. (immediate) Default: does nothing.
  virtual void lose_changes(const std::string& folder);

  // Acting on what was listed. Each of these takes an entry's record as a listing of this back end gave
  // it (`listed`, its `path` on this back end) and acts on that entry only while it is still the entry
  // that was listed in that folder; otherwise it changes nothing and fails with `changed_entry` of the
  // path (vfs/listed.hpp). Errors are those of the plain operation. The defaults run the plain operation
  // on `listed.path` without a check.
  //
  // `delete_item` of the listed entry.
  virtual Result<void> delete_listed(const FileMeta& listed, bool recursive, std::stop_token stop);
  // `trash_recorded_batch` of the listed entries; a changed entry is one error of the batch.
  virtual std::pair<std::vector<TrashReceipt>, std::vector<Error>> trash_listed_batch(
      const std::vector<FileMeta>& listed, std::stop_token stop);
  // `rename` of the listed entry to `to`.
  virtual Result<void> rename_listed(const FileMeta& listed, const std::string& to, std::stop_token stop);
  // `symlink` at `link` whose target is the listed entry's path.
  virtual Result<void> symlink_listed(const FileMeta& listed, const std::string& link, std::stop_token stop);
  // `set_mode` of the listed entry.
  virtual Result<void> set_mode_listed(const FileMeta& listed, std::uint32_t mode, std::stop_token stop);
  // `copy_file_with_options` of the listed entry to `to`, a new name in the folder `into` (that folder's
  // own record, taken when the user chose it): the folder too must still be the recorded one.
  virtual Result<void> copy_listed(const FileMeta& listed, const FileMeta& into, const std::string& to,
                                   const std::shared_ptr<Progress>& progress, bool replace, std::stop_token stop);
  // `move_item` of the listed entry to `to`, a new name in the recorded folder `into`, likewise.
  virtual Result<void> move_listed(const FileMeta& listed, const FileMeta& into, const std::string& to,
                                   const std::shared_ptr<Progress>& progress, std::stop_token stop);
};

using FileSystemPtr = std::shared_ptr<FileSystem>;

// The text every refusing default answers unless the back end supplies its own `unsupported`.
inline constexpr const char* kUnsupported = "This location does not support this operation";

// A name in `folder` that nothing occupies, for a copy that must not overwrite anything: `name` itself
// when free, else "stem (copy)ext", "stem (copy 2)ext", ... with the back end's own `join` and `exists`.
// The result is a name, not a path. A stopped token ends the search with the cancellation error.
Result<std::string> free_name(FileSystem& fs, const std::string& folder, const std::string& name, std::stop_token stop);

}  // namespace tovrel::vfs
