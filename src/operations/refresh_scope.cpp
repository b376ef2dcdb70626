/*
 * Collects the locations a copy or move may have changed and combines such scopes, leaving
 * duplicates in place.
 */
#include "operations/refresh_scope.hpp"

namespace tovrel::operations {

RefreshScope RefreshScope::transfer(router::VfsRouter& router, bool move, const std::vector<router::Location>& sources,
                                    const router::Location& destination, const std::vector<std::string>& names) {
  RefreshScope scope;
  for (const auto& source : sources) {
    auto name = router.file_name(source);
    // A source without a file name has no target to work out, so it is passed over without failing
    // the scope.
    if (!name) continue;
    if (auto target = router.child(destination, *name)) scope.locations.push_back(std::move(*target));
  }
  for (const auto& name : names)
    if (auto target = router.child(destination, name)) scope.locations.push_back(std::move(*target));
  // A move also empties the places it took the items from.
  if (move) scope.locations.insert(scope.locations.end(), sources.begin(), sources.end());
  scope.include_trash = router.capabilities(destination).replace;
  return scope;
}

// Flags are only ever switched on, so merging never narrows a scope.
void RefreshScope::merge(const RefreshScope& other) {
  paths.insert(paths.end(), other.paths.begin(), other.paths.end());
  locations.insert(locations.end(), other.locations.begin(), other.locations.end());
  include_trash = include_trash || other.include_trash;
  all_local = all_local || other.all_local;
}

}  // namespace tovrel::operations
