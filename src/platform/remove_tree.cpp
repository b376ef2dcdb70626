/*
 * Deletes folder trees through open descriptors, from the bottom up. A FolderWalk holds the
 * position: the loop unlinks plain entries, enters folders, and once a listing is used up removes
 * that folder from its parent and steps out, until the depth is zero. The entry points differ in
 * how they reach the first folder and what they check before removing anything.
 */
#include "platform/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/folder_walk.hpp"
#include "platform/native_path.hpp"

namespace tovrel::platform::filesystem {

namespace {

constexpr int kRemovePasses = 3;  // a folder read again when entries were missed while removing

// Removes everything below the walk's root, which it has entered, and then the root.
Result<void> empty_and_remove(FolderWalk& walk) {
  while (walk.depth() > 0) {
    if (auto e = walk.next()) {
      // Some file systems list no type (DT_UNKNOWN), so entering is tried for those too; a false
      // result leads on to the unlink below.
      if (e->type == DT_DIR || e->type == DT_UNKNOWN) {
        auto entered = walk.enter(e->name);
        if (!entered) {
          if (entered.error().os_code == ENOENT) continue;
          return fail(std::move(entered).error());
        }
        if (*entered) continue;
      }
      if (::unlinkat(walk.fd(), e->name.c_str(), 0) == 0 || errno == ENOENT) continue;
      if (errno == EISDIR) {  // a folder took the place of what the listing said
        auto entered = walk.enter(e->name);
        if (!entered) return fail(std::move(entered).error());
        if (*entered) continue;
        // The attempt to enter may have changed errno, so the code of the failed unlink is put
        // back for the report.
        errno = EISDIR;
      }
      return fail(system_error(errno));
    }
    int holder = TRY(walk.parent_fd());
    if (::unlinkat(holder, walk.name().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      // Entries can appear after the listing was read; the folder is then read again while reads()
      // is below 3.
      if (errno == ENOTEMPTY && walk.reads() < kRemovePasses) {
        TRY(walk.reread());
        continue;
      }
      return fail(system_error(errno));
    }
    TRY(walk.leave());
  }
  return {};
}

}  // namespace

Result<void> remove_tree(const std::string& path) { return remove_tree_at(AT_FDCWD, path); }

Result<void> remove_tree_at(int at, const std::string& path) {
  FolderWalk walk;
  bool folder = TRY(walk.enter_root(at, path));
  if (!folder) {
    if (::unlinkat(at, path.c_str(), 0) != 0) return fail(system_error(errno));
    return {};
  }
  return empty_and_remove(walk);
}

Result<void> remove_folder_at(int at, const std::string& name, dev_t device, ino_t inode) {
  FolderWalk walk;
  bool folder = TRY(walk.enter_root(at, name));
  // Checked on the folder already opened and before the first removal, so a mismatch leaves its
  // contents untouched.
  if (!folder || walk.identity() != std::pair(device, inode))
    return fail(Error("another entry took the place of the folder", ESTALE));
  return empty_and_remove(walk);
}

Result<void> empty_folder_at(int folder) {
  for (int pass = 0; pass < kRemovePasses; ++pass) {
    // Opening "." gives a separate descriptor, which closedir can close while the caller's
    // `folder` stays open.
    int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return fail(system_error(errno));
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
      ::close(listing);
      return fail(system_error(errno));
    }
    std::vector<std::string> names;
    while (auto* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    if (names.empty()) return {};
    for (const auto& name : names)
      if (auto removed = remove_tree_at(folder, name); !removed && removed.error().os_code != ENOENT) return removed;
  }
  return {};
}

}  // namespace tovrel::platform::filesystem
