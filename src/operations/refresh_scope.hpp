#pragma once
// What a file-changing operation touched, so that the tabs showing it can be read again once it ends
// (navigation::refresh_affected reads them).
#include <string>
#include <vector>

#include "router/vfs_router.hpp"

namespace tovrel::operations {

struct RefreshScope {
  std::vector<std::string> paths;           // entries created, changed or removed (not their folders)
  bool include_trash = false;               // the user's trash changed too
  bool all_local = false;                   // local folders that cannot be named in advance may have changed
  std::vector<router::Location> locations;  // more changed entries, already parsed

  // The scope of a copy or move of `sources` into the folder `destination`: each source's name joined
  // with the destination, then each of `names` joined with it, then (for a move) the sources. The trash
  // is included when the destination can replace items, as a replaced item goes to the trash.
  static RefreshScope transfer(router::VfsRouter& router, bool move, const std::vector<router::Location>& sources,
                               const router::Location& destination, const std::vector<std::string>& names);

  // Adds what `other` touched.
  void merge(const RefreshScope& other);
};

}  // namespace tovrel::operations
