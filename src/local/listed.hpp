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
#include <optional>
#include <string>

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

}  // namespace tovrel::local
