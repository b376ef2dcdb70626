#pragma once
// Refreshing listed tabs: bringing their listings up to date with their folders without blocking
// navigation. A refresh selects its tabs under the state lock (stamping each with its ticket), reads
// every distinct folder once without the lock, and commits only into tabs that still carry its ticket,
// their navigation generation and their revision. It answers the changed tabs as per-tab deltas, or
// whole when a delta would be too large or the folder vanished.
//
// Three kinds of refresh share this engine: the answer to the watcher's "fs-changed" (named folders,
// using the watcher's record of changed entries), the refresh after a file operation (the folders it
// touched, read whole) and the refresh of every tab.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "navigation/engine.hpp"
#include "operations/refresh_scope.hpp"
#include "router/vfs_router.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"
#include "state/updates.hpp"
#include "vfs/records.hpp"

namespace tovrel::navigation {

// The most folders read at once, and the most entry lookups at once within one folder.
inline constexpr std::size_t kRefreshReads = 8;
inline constexpr std::size_t kRefreshLookups = 8;
// Change sets longer than this are applied through an index of the tab's files by path.
inline constexpr std::size_t kIndexedChanges = 16;

// What a refresh remembers of a tab it selected.
struct RefreshTab {
  router::Location path;           // current_path at selection
  std::vector<vfs::Crumb> crumbs;  // to find an ancestor of a folder that vanished
  std::uint64_t revision = 0;
  std::uint64_t generation = 0;
  bool settled = false;  // neither loading nor unavailable
};

// One changed entry of a folder: its path and the entry now there (none: it is gone).
using EntryChange = std::pair<std::string, std::optional<vfs::FileMeta>>;

// The result of reading one folder: its whole listing (or the failure of listing it), or the current
// state of the entries its change set names.
struct Reading {
  struct Listing {
    Result<std::vector<vfs::FileMeta>> entries;
  };
  struct Changes {
    std::vector<EntryChange> entries;
  };
  std::variant<Listing, Changes> value;
};

// Brings the listed tabs that show one of `dirs` (every tab when absent) up to date. With
// `use_changes`, a folder whose tabs are all settled is read through the watcher's change set when it
// has one. Tabs that still need their listing or run a navigation are left alone. Fails only with
// "state not initialized".
Result<state::AppUpdate> refresh(state::Backend& backend, const std::optional<std::vector<std::string>>& dirs,
                                 bool use_changes);
// `refresh` with full listings.
Result<state::AppUpdate> refresh_tabs(state::Backend& backend, const std::optional<std::vector<std::string>>& dirs);
// Every tab read whole; answers a copy of the whole app state afterwards.
Result<state::AppState> refresh_all_tabs(state::Backend& backend);
// The same showing the app state to `see` under the lock instead of copying it (the answer is written
// from it there).
Result<void> refresh_all_tabs(state::Backend& backend, const std::function<void(const state::AppState&)>& see);

// Refreshes, with full listings, every tab whose folder the scope touched: the folders holding the
// scope's paths and locations and their parents, folders lying within a changed path (an archive tab counts by its
// archive file), the trash folder when the trash changed, and every local tab for `all_local`.
Result<state::AppUpdate> refresh_affected(state::Backend& backend, operations::RefreshScope scope);

}  // namespace tovrel::navigation
