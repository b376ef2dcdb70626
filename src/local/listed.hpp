#pragma once
// Acting on what a listing showed. An operation on an entry the user chose in a listing opens the folder
// the entry was listed in without following a symbolic link at any step, checks that the entry there is
// still the one the listing recorded, and then acts relative to that open folder (unlinkat, renameat2,
// symlinkat, fchmodat …). A folder on the way that someone swapped for a link between the listing and the
// action (a link into another user's files, say) makes the operation refuse instead of acting elsewhere.
//
// Everything here blocks the calling thread and takes no lock.
#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "vfs/records.hpp"

namespace tovrel::local {

// An open folder reached without following a link; the handle closes with the object. It can be used
// to act inside the folder, not to read it.
class OpenFolder {
 public:
  // Opens the folder at `path` (absolute, or relative to the working folder) without following a link at
  // any step: with the kernel's RESOLVE_NO_SYMLINKS where it has openat2, otherwise one component at a
  // time. A link on the way fails with the system error ELOOP, a component that is no folder with ENOTDIR.
  static Result<OpenFolder> open(const std::string& path);
  // The same, always one component at a time: what `open` does where the kernel lacks openat2.
  static Result<OpenFolder> open_step_by_step(const std::string& path);
  // The folder `name` (one component) of the open folder `folder`, not followed when it is a link: a
  // link fails with ELOOP, anything else that is no folder with ENOTDIR.
  static Result<OpenFolder> open_in(int folder, const std::string& name);

  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  int fd() const { return fd_; }

 private:
  explicit OpenFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The folder an entry was listed in, open, with the entry's name in it and its status as checked.
struct ListedEntry {
  OpenFolder folder;
  std::string folder_path;  // the folder's path, as the listing named it
  std::string name;         // the entry's name in the folder
  struct ::stat status {};  // the entry's own status (a link not followed)
};

// Makes the error of a system failure (a missing entry, a denied folder) from its reason.
using OsFailure = std::function<Error(const Error& reason)>;

// Opens the folder of `listed.path` as OpenFolder::open does and checks the entry of that name in it
// against the listing's record: identity (device and inode), kind, size, modification time (a real
// folder's own time aside), mode and child count. When a folder on the way is now a link or no folder,
// or the entry differs, fails with vfs::changed_entry of the path; other failures of the system give
// `os_failure` of their reason.
Result<ListedEntry> open_listed(const vfs::FileMeta& listed, const OsFailure& os_failure);

// Where a new name `path` goes: the handle of its folder and its last component. The folder is `entry`'s
// own when `path` lies in it, otherwise it is opened as OpenFolder::open does and kept in `other`. A path
// without a folder or a name fails with the system error EINVAL.
struct Place {
  int folder;
  std::string name;
};
Result<Place> place_for(const ListedEntry& entry, const std::string& path, std::optional<OpenFolder>& other);

// Opens the folder `record` describes (a folder's own record, as taken when the user chose it) as
// OpenFolder::open does and checks that it is still that folder: a real folder with the recorded
// identity (when the record has one). A link on the way, another entry or another folder fails with
// vfs::changed_entry of the path; other failures of the system give `os_failure` of their reason.
Result<OpenFolder> open_recorded_folder(const vfs::FileMeta& record, const OsFailure& os_failure);

// The status of every entry of a tree as it was before a move copied it, so that removing the moved
// source can check each entry right before it goes: a change made after the copy read an entry is then
// lost only when it lands in the instant between that entry's check and its removal.
class TreeRecord {
 public:
  // The statuses of the entry `name` of the open folder `folder` and of everything below it, no link
  // followed. Fails with the system's error.
  static Result<TreeRecord> take(int folder, const std::string& name);

  // Removes the recorded tree `name` from the open folder `folder`, inner entries first, each only while
  // its status is still the recorded one (no link followed). An entry that changed or appeared is kept
  // with the folders above it and everything else still goes; the answer is every entry that stayed
  // because it changed or appeared (named below `path`, the tree's own path; a folder that stays only
  // because it holds such an entry is not among them), empty when the whole tree went. A failure to
  // remove gives "cannot delete {}: {}" of the entry and the system's error, and stops the removal.
  Result<std::vector<std::string>> remove_keeping(int folder, const std::string& name, const std::string& path) const;

  // The record as a move's snapshot: the tree's own `path` first, then each entry below it by its full
  // path, each with its status as text.
  vfs::MoveSnapshot snapshot(const std::string& path) const;
  // The record such a snapshot of the tree at `path` holds; absent when it is not one.
  static std::optional<TreeRecord> of_snapshot(const std::string& path, const vfs::MoveSnapshot& snapshot);

 private:
  // What is compared of an entry: for a folder, whose times change as its entries go, its identity and
  // mode; for anything else also its size and modification time.
  struct Status {
    dev_t device;
    ino_t inode;
    mode_t mode;
    off_t size;
    struct timespec modified;
  };
  static Status status_of(const struct ::stat& st);
  static bool same(const Status& recorded, const struct ::stat& now);

  std::map<std::string, Status> entries_;  // by path below the tree ("" is the tree itself)
};

}  // namespace tovrel::local
