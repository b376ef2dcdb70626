#pragma once
// A depth-first walk down a folder tree that keeps only a few folders open however deep the tree goes.
// Blocks the calling thread.
//
// Every folder is opened relative to its parent (openat, never following a link) and its entries are
// read whole when it is entered, so that no path is ever longer than one name and a folder's handle
// may be closed while the walk is below it. When more than `max_open` folders would be open, the
// highest open one is closed; going back up to a closed folder reopens it through ".." of its child and
// checks that it is still the folder that was entered (same device and inode).
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tovrel::platform::filesystem {

// How many folders a walk keeps open at most, unless told otherwise.
inline constexpr std::size_t kWalkOpenFolders = 16;

class FolderWalk {
 public:
  struct Entry {
    std::string name;
    unsigned char type;  // DT_* as the folder reports it; DT_UNKNOWN when it gives none
  };

  explicit FolderWalk(std::size_t max_open = kWalkOpenFolders);
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // Enters the first folder: `name` of the open folder `at` (AT_FDCWD: a path from the working folder).
  // False when it is no folder or is a link; the error when it cannot be opened or read.
  Result<bool> enter_root(int at, const std::string& name);
  // Enters the entry `name` of the current folder, as `enter_root` does.
  Result<bool> enter(const std::string& name);

  // The next entry of the current folder not yet handed out ("." and ".." left out); absent at its end.
  std::optional<Entry> next();
  // Reads the current folder's entries again, for a second pass over it.
  Result<void> reread();

  // The current folder's handle; it stays open while the folder is current.
  int fd() const;
  // The handle of the folder holding the current one (reopened when it was closed), or the `at` given
  // to `enter_root` while the first folder is current. The error when the holder cannot be reopened or
  // is no longer the folder that was entered.
  Result<int> parent_fd();
  // The current folder's name in the folder holding it.
  const std::string& name() const;
  // The current folder's device and inode, as it was when entered.
  std::pair<dev_t, ino_t> identity() const;
  // How often the current folder was read (1 after entering it, one more for each `reread`).
  int reads() const;
  // How many folders are entered and not yet left: 0 before `enter_root` and after the first one is left.
  std::size_t depth() const { return frames_.size(); }

  // Leaves the current folder for the one holding it, which becomes current (reopened when needed).
  Result<void> leave();

 private:
  struct Frame {
    int fd = -1;  // -1 while closed
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    std::vector<Entry> entries;
    std::size_t next = 0;
    int reads = 0;
  };

  Result<bool> open_frame(int at, const std::string& name);
  Result<void> read_entries(Frame& frame);
  void keep_bound();

  std::size_t max_open_;
  int root_at_ = -1;
  std::vector<Frame> frames_;
  std::size_t lowest_open_ = 0;  // frames below this index are closed
};

}  // namespace tovrel::platform::filesystem
