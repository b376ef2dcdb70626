/*
 * Turns the names a request carries into metadata records that a command can act on. `entries`
 * copies what it finds in the tab's listing under the state lock, then resolves the remaining
 * search references through the router without that lock, and finally puts the records together in
 * request order. A search hit is read again and compared with its record before it is given out.
 */
#include "files/targets.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace tovrel::files {

namespace {

// The hit a search of the tab recorded under `reference`; absent when the tab has no search or the
// search handed out no such reference.
std::optional<vfs::FileMeta> recorded_hit(state::Backend& backend, std::string_view tab_id,
                                          std::string_view reference) {
  return backend.search_references.find(tab_id, reference);
}

}  // namespace

// Returns a copy of the location, so the caller holds nothing that points into the state once the
// lock is gone.
Result<router::Location> tab_location(state::Backend& backend, state::PaneId pane, std::string_view tab_id) {
  auto slot = backend.state.lock();
  auto* app = TRY(state::initialized(*slot));
  const auto* tab = TRY(app->pane(pane).tab(tab_id));
  return tab->current_path;
}

Result<std::string> tab_path(state::Backend& backend, state::PaneId pane, std::string_view tab_id) {
  return TRY(tab_location(backend, pane, tab_id)).text();
}

Result<Targets> entries(state::Backend& backend, state::PaneId pane, std::string_view tab_id,
                        const std::vector<std::string>& names) {
  Targets out;
  // One slot per requested name, at the same index; an empty slot means not found yet, and a
  // repeated name fills each of its slots.
  std::vector<std::optional<vfs::FileMeta>> found(names.size());
  {
    auto slot = backend.state.lock();
    auto* app = TRY(state::initialized(*slot));
    const auto* tab = TRY(app->pane(pane).tab(tab_id));
    // Keys and pointers refer into `tab->files` and hold only under the lock, which is why the
    // matches are copied out below.
    std::unordered_map<std::string_view, const vfs::FileMeta*> by_name;
    by_name.reserve(tab->files.size());
    for (const auto& file : tab->files) by_name.insert_or_assign(file.name, &file);
    for (std::size_t i = 0; i < names.size(); ++i)
      if (auto it = by_name.find(names[i]); it != by_name.end()) found[i] = *it->second;
    out.folder = tab->current_path;
    out.location = out.folder.text();
  }

  for (std::size_t i = 0; i < names.size(); ++i) {
    // The listing comes first: an entry whose real name begins with the prefix is used as it is,
    // not looked up as a reference.
    if (found[i] || !names[i].starts_with(kSearchPrefix)) continue;
    auto recorded = recorded_hit(backend, tab_id, names[i]);
    if (!recorded) return fail(Error(std::string(kSearchExpired)));
    found[i] = TRY(fresh_hit(*backend.router, *recorded));
  }

  out.entries.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Missing names are reported only after all references are resolved: with a missing "a.txt"
    // followed by an expired reference, the caller gets the search error.
    if (!found[i]) return fail(Error(names[i] + " is not in " + out.location));
    out.entries.push_back(std::move(*found[i]));
  }
  return out;
}

std::vector<std::string> once_each(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  // The views point into `names`, which outlives this set. For a, b, a the third insertion fails
  // and the result is a, b.
  std::unordered_set<std::string_view> seen;
  for (const auto& name : names)
    if (seen.insert(name).second) out.push_back(name);
  return out;
}

bool same_hit(const vfs::FileMeta& recorded, const vfs::FileMeta& fresh) {
  // Identity and child count are compared only when the record has them; a recorded identity that
  // the fresh entry lacks counts as a change. The remaining fields must match in every case.
  if (recorded.identity && recorded.identity != fresh.identity) return false;
  if (recorded.child_count && recorded.child_count != fresh.child_count) return false;
  return recorded.is_dir == fresh.is_dir && recorded.is_symlink == fresh.is_symlink && recorded.size == fresh.size &&
         recorded.modified == fresh.modified && recorded.mode == fresh.mode;
}

Result<vfs::FileMeta> fresh_hit(router::VfsRouter& router, const vfs::FileMeta& recorded) {
  auto fresh = router.meta(router::Location(recorded.path), {});
  // An entry that cannot be read gets the same answer as one that differs; the router's own error
  // is not passed on.
  if (!fresh || !same_hit(recorded, *fresh)) return fail(Error(std::string(kSearchChanged)));
  return std::move(*fresh);
}

Result<std::string> local(std::string_view action, std::string_view location) {
  return local(action, router::Location(location));
}

Result<std::string> local(std::string_view action, const router::Location& location) {
  if (auto path = location.local_path()) return std::move(*path);
  return fail(not_local(action));
}

Error not_local(std::string_view action) {
  return Error(std::string(action) + " is only possible for files on this computer, not on remote hosts yet");
}

std::string in_quotes(std::string_view name) { return "\u201c" + std::string(name) + "\u201d"; }

// Only a count of 1 is singular, so zero gives "0 items".
std::string items(std::size_t count) { return count == 1 ? "1 item" : std::to_string(count) + " items"; }

}  // namespace tovrel::files
