#include "navigation/refresh.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/bounded.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "platform/user.hpp"
#include "router/location.hpp"

namespace tovrel::navigation {

namespace {

// Reads one folder: through its change set when `incremental` allows it and the watcher has one,
// otherwise whole. The change set is taken (and so drained) in every case.
Reading read_folder(router::VfsRouter& router, const router::Location& folder, bool incremental) {
  auto changes = router.take_changes(folder);
  if (incremental && changes) {
    const std::vector<std::string>& paths = *changes;
    std::vector<std::optional<std::optional<vfs::FileMeta>>> found(paths.size());
    std::atomic<bool> failed{false};
    core::for_each_bounded(paths.size(), kRefreshLookups, [&](std::size_t i) {
      if (failed.load()) return;
      auto entry = router.entry(router::Location(paths[i]), {});
      if (!entry) {
        failed.store(true);
        return;
      }
      found[i] = std::move(*entry);
    });
    if (!failed.load()) {
      Reading::Changes out;
      out.entries.reserve(paths.size());
      for (std::size_t i = 0; i < paths.size(); ++i) out.entries.emplace_back(paths[i], std::move(*found[i]));
      return Reading{std::move(out)};
    }
  }
  auto listed = router.list_dir(folder, {});
  if (!listed) return Reading{Reading::Listing{std::unexpected(listed.error())}};
  return Reading{Reading::Listing{std::move(*listed)}};
}

struct Shown {
  router::Location path;  // the folder itself, or the nearest listable ancestor of a folder that vanished
  std::vector<vfs::FileMeta> entries;
};

struct Produced {
  std::vector<state::TabState> tabs;
  std::vector<state::TabDelta> deltas;
};

// Applies a folder's change set to the tab's files; a change goes out as a delta, however large.
void apply_changes(state::TabState& tab, const std::vector<EntryChange>& changes, std::uint64_t revision,
                   Produced& out) {
  std::vector<vfs::FileMeta>& files = tab.files;
  const bool indexed = changes.size() > kIndexedChanges;
  std::unordered_map<std::string, std::size_t> index;
  if (indexed) {
    index.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) index.emplace(files[i].path, i);
  }
  auto find = [&](const std::string& path) -> std::optional<std::size_t> {
    if (indexed) {
      auto it = index.find(path);
      if (it == index.end()) return std::nullopt;
      return it->second;
    }
    for (std::size_t i = 0; i < files.size(); ++i)
      if (files[i].path == path) return i;
    return std::nullopt;
  };

  std::vector<vfs::FileMeta> upserted;
  std::vector<std::string> removed;
  std::unordered_set<std::string> removal;
  for (const auto& [path, entry] : changes) {
    auto at = find(path);
    if (entry) {
      if (at) {
        if (files[*at] == *entry) continue;
        files[*at] = *entry;
      } else {
        files.push_back(*entry);
        if (indexed) index.emplace(path, files.size() - 1);
      }
      upserted.push_back(*entry);
    } else if (at) {
      removed.push_back(path);
      removal.insert(path);
    }
  }
  if (!removal.empty()) std::erase_if(files, [&](const vfs::FileMeta& f) { return removal.contains(f.path); });
  if (upserted.empty() && removed.empty()) return;

  const std::uint64_t base = tab.revision;
  tab.revision = revision;
  out.deltas.push_back(state::TabDelta{tab.without_files(), base, std::move(upserted), std::move(removed)});
}

// How a listing of the tab's own folder differs from the tab's files.
struct Comparison {
  bool same = false;                              // the same entries in the same order, the tab available
  std::optional<state::TabDelta::Change> change;  // otherwise the delta, absent when too large
};

Comparison compare(const state::TabState& tab, const std::vector<vfs::FileMeta>& entries) {
  Comparison c;
  c.same = !tab.unavailable && tab.files == entries;
  if (!c.same) c.change = state::TabDelta::between(tab.files, entries);
  return c;
}

// Applies a listing to the tab: unchanged, a change of order only, a delta, or the whole tab (too many
// changes, or the folder vanished and the tab moves to the shown ancestor). The last tab that shows a
// listing (`last`) takes its entries instead of a copy. `compared` is the listing compared with the
// tab's files already, when it was.
void apply_listing(router::VfsRouter& router, state::TabState& tab, const RefreshTab& selected, Shown& shown, bool last,
                   std::optional<Comparison> compared, std::uint64_t revision, Produced& out) {
  auto entries = [&] { return last ? std::move(shown.entries) : shown.entries; };
  const bool moved = shown.path.text() != tab.current_path.text();
  if (!moved && !compared) compared = compare(tab, shown.entries);
  if (!moved && compared->same) return;

  std::optional<state::TabDelta::Change> change;
  if (!moved) {
    change = std::move(compared->change);
    if (change && change->upserted.empty() && change->removed.empty() && !tab.unavailable) {
      tab.files = entries();  // the same entries in another order
      return;
    }
  }

  if (moved) tab.push_history();
  tab.set_listing(router, shown.path, entries());
  tab.revision = revision;
  if (change) {
    out.deltas.push_back(state::TabDelta{tab.without_files(), selected.revision, std::move(change->upserted),
                                         std::move(change->removed)});
  } else {
    out.tabs.push_back(tab);
  }
}

template <class F>
void each_tab(state::AppState& app, F&& f) {
  for (auto* pane : {&app.left_pane, &app.right_pane})
    for (auto& tab : pane->tabs) f(tab);
}

// The user's data folder by the XDG rules ($XDG_DATA_HOME when absolute, else .local/share in the home
// folder); absent when neither is known.
std::optional<std::string> data_folder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return std::string(data);
  std::optional<std::string> home;
  if (const char* h = std::getenv("HOME"); h && h[0] != '\0') {
    home = h;
  } else {
    home = platform::password_home();
  }
  if (!home) return std::nullopt;
  return *home + "/.local/share";
}

}  // namespace

namespace {

// One refresh of the tabs showing `dirs`. The folders of tabs that a later refresh selected while this
// one read go to `again`: that refresh may have found their change sets drained by this one, so what
// this one read could be in neither listing.
Result<state::AppUpdate> refresh_round(state::Backend& backend, const std::optional<std::vector<std::string>>& dirs,
                                       bool use_changes, std::set<std::string>& again) {
  router::VfsRouter& router = *backend.router;
  const std::uint64_t ticket = backend.refresh_counter.fetch_add(1) + 1;

  // Select, under the lock.
  std::unordered_map<std::string, RefreshTab> selected;
  std::vector<std::string> selection_order;  // tab ids in pane and tab order
  {
    std::optional<std::unordered_set<std::string>> wanted;
    if (dirs) wanted.emplace(dirs->begin(), dirs->end());
    auto slot = backend.state.lock();
    auto app = app_of(*slot);
    if (!app) return std::unexpected(app.error());
    each_tab(**app, [&](state::TabState& tab) {
      if (wanted && !wanted->contains(tab.current_path.text())) return;
      if (tab.needs_listing) return;
      if (tab.activity && tab.activity->load()) return;
      tab.refresh_ticket = ticket;
      selection_order.push_back(tab.id);
      selected[tab.id] =
          RefreshTab{tab.current_path, tab.crumbs, tab.revision, tab.generation, !tab.loading && !tab.unavailable};
    });
  }

  if (selected.empty()) {
    auto slot = backend.state.lock();
    auto app = app_of(*slot);
    if (!app) return std::unexpected(app.error());
    return state::AppUpdate::with_deltas(**app, {}, {});
  }

  // One read per distinct folder, in text order; incremental only when every tab showing it is settled.
  std::map<std::string, std::pair<router::Location, bool>> jobs;  // folder -> its location, incremental
  for (const auto& id : selection_order) {
    const RefreshTab& t = selected.at(id);
    auto it = jobs.try_emplace(t.path.text(), t.path, use_changes).first;
    if (!t.settled) it->second.second = false;
  }
  std::vector<std::pair<std::string, bool>> job_list;
  std::vector<router::Location> folders_at;
  job_list.reserve(jobs.size());
  folders_at.reserve(jobs.size());
  for (auto& [text, job] : jobs) {
    job_list.emplace_back(text, job.second);
    folders_at.push_back(std::move(job.first));
  }
  // A tab nothing changed since this refresh selected it: it still carries this refresh's ticket (no later
  // refresh took it), runs no navigation, and shows the same folder at the same revision and generation.
  auto untouched = [&](const state::TabState& tab, const RefreshTab& was) {
    return tab.refresh_ticket == ticket && !(tab.activity && tab.activity->load()) && tab.current_path == was.path &&
           tab.revision == was.revision && tab.generation == was.generation;
  };

  // Each thread compares the listing it read with the files of the tabs showing that folder, while the
  // others still read: the commit under the lock then only applies what was found. Only this refresh
  // changes the files of a tab untouched since its selection, so the comparison holds until the commit
  // as long as the tab is untouched then.
  std::vector<std::optional<Reading>> readings(job_list.size());
  std::unordered_map<std::string, Comparison> comparisons;  // by tab id
  std::mutex comparisons_mu;
  core::for_each_bounded(job_list.size(), kRefreshReads, [&](std::size_t i) {
    readings[i] = read_folder(router, folders_at[i], job_list[i].second);
    auto* listing = std::get_if<Reading::Listing>(&readings[i]->value);
    if (!listing || !listing->entries) return;
    std::vector<std::pair<std::string, Comparison>> found;
    {
      auto slot = backend.state.lock();
      auto app = app_of(*slot);
      if (!app) return;
      each_tab(**app, [&](state::TabState& tab) {
        auto entry = selected.find(tab.id);
        if (entry == selected.end() || entry->second.path.text() != job_list[i].first) return;
        if (untouched(tab, entry->second)) found.emplace_back(tab.id, compare(tab, *listing->entries));
      });
    }
    std::lock_guard lock(comparisons_mu);
    for (auto& [id, c] : found) comparisons.insert_or_assign(std::move(id), std::move(c));
  });

  // Sort the readings; a folder that cannot be listed and no longer exists shows its nearest listable
  // ancestor instead.
  std::unordered_map<std::string, Shown> listings;
  std::unordered_map<std::string, std::vector<EntryChange>> change_sets;
  for (std::size_t i = 0; i < job_list.size(); ++i) {
    const std::string& folder = job_list[i].first;
    Reading& reading = *readings[i];
    if (auto* changes = std::get_if<Reading::Changes>(&reading.value)) {
      change_sets.emplace(folder, std::move(changes->entries));
      continue;
    }
    auto& listing = std::get<Reading::Listing>(reading.value);
    if (listing.entries) {
      listings.emplace(folder, Shown{folders_at[i], std::move(*listing.entries)});
      continue;
    }
    if (router.exists(folders_at[i], {})) continue;
    const std::vector<vfs::Crumb>* crumbs = nullptr;
    for (const auto& id : selection_order)
      if (const RefreshTab& t = selected.at(id); t.path.text() == folder) {
        crumbs = &t.crumbs;
        break;
      }
    if (!crumbs || crumbs->size() < 2) continue;
    for (auto it = crumbs->rbegin() + 1; it != crumbs->rend(); ++it) {
      const router::Location ancestor(it->path);
      auto entries = router.list_dir(ancestor, {});
      if (!entries) continue;
      listings.emplace(folder, Shown{ancestor, std::move(*entries)});
      break;
    }
  }

  // How many selected tabs show each folder: the last one to take a listing moves it.
  std::unordered_map<std::string, std::size_t> users;
  for (const auto& id : selection_order) ++users[selected.at(id).path.text()];

  // Commit into the tabs nobody touched meanwhile.
  Produced produced;
  std::vector<router::Location> lost;
  state::AppUpdate answer;
  {
    auto slot = backend.state.lock();
    auto app = app_of(*slot);
    if (!app) return std::unexpected(app.error());
    const std::uint64_t revision = (*app)->revision + 1;
    each_tab(**app, [&](state::TabState& tab) {
      auto entry = selected.find(tab.id);
      if (entry == selected.end()) return;
      const RefreshTab& was = entry->second;
      if (!untouched(tab, was)) {
        lost.push_back(was.path);
        if (tab.refresh_ticket != ticket && tab.current_path == was.path && tab.generation == was.generation)
          again.insert(was.path.text());
        return;
      }
      if (auto changes = change_sets.find(was.path.text()); changes != change_sets.end()) {
        apply_changes(tab, changes->second, revision, produced);
      } else if (auto shown = listings.find(was.path.text()); shown != listings.end()) {
        std::optional<Comparison> compared;
        if (auto c = comparisons.find(tab.id); c != comparisons.end()) compared = std::move(c->second);
        apply_listing(router, tab, was, shown->second, --users[was.path.text()] == 0, std::move(compared), revision,
                      produced);
      } else {
        lost.push_back(was.path);
      }
    });
    if (!produced.tabs.empty() || !produced.deltas.empty()) (*app)->revision = revision;
    for (const auto& folder : lost) router.lose_changes(folder);
    answer = state::AppUpdate::with_deltas(**app, std::move(produced.tabs), std::move(produced.deltas));
  }
  sync_watch(backend);
  return answer;
}

}  // namespace

namespace {

Result<state::AppUpdate> refresh_rounds(state::Backend& backend, const std::optional<std::vector<std::string>>& dirs,
                                        bool use_changes) {
  // Folders passed over because another refresh overtook this one are read again (their change sets are
  // given up by then, so whole); a few rounds at most, as refreshes that keep overtaking each other also
  // read them again themselves.
  constexpr int kRounds = 3;
  std::set<std::string> again;
  auto answer = refresh_round(backend, dirs, use_changes, again);
  for (int round = 1; answer && !again.empty() && round < kRounds; ++round) {
    std::vector<std::string> folders(again.begin(), again.end());
    again.clear();
    auto later = refresh_round(backend, folders, use_changes, again);
    if (!later) return later;
    // Deltas of one tab from both rounds apply in turn (a page that holds neither fetches the tab whole).
    for (auto& t : later->tabs) answer->tabs.push_back(std::move(t));
    for (auto& d : later->deltas) answer->deltas.push_back(std::move(d));
    answer->revision = later->revision;
    answer->clipboard = std::move(later->clipboard);
    answer->undo_label = std::move(later->undo_label);
  }
  return answer;
}

}  // namespace

Result<state::AppUpdate> refresh(state::Backend& backend, const std::optional<std::vector<std::string>>& dirs,
                                 bool use_changes) {
  return refresh_rounds(backend, dirs, use_changes);
}

Result<state::AppUpdate> refresh_tabs(state::Backend& backend, const std::optional<std::vector<std::string>>& dirs) {
  return refresh(backend, dirs, false);
}

Result<state::AppState> refresh_all_tabs(state::Backend& backend) {
  std::optional<state::AppState> copy;
  auto done = refresh_all_tabs(backend, [&copy](const state::AppState& app) { copy = app; });
  if (!done) return std::unexpected(done.error());
  return std::move(*copy);
}

Result<void> refresh_all_tabs(state::Backend& backend, const std::function<void(const state::AppState&)>& see) {
  {
    auto done = refresh_tabs(backend, std::nullopt);
    if (!done) return std::unexpected(done.error());
  }  // the update, with any whole tabs it carries, is not needed
  auto slot = backend.state.lock();
  auto app = app_of(*slot);
  if (!app) return std::unexpected(app.error());
  see(**app);
  return {};
}

// ---- refresh after file operations ---------------------------------------------------------------

Result<state::AppUpdate> refresh_affected(state::Backend& backend, operations::RefreshScope scope) {
  router::VfsRouter& router = *backend.router;
  const std::optional<std::string> data = scope.include_trash ? data_folder() : std::nullopt;

  // Every changed path as a location: those given as text are parsed here, once.
  std::vector<router::Location> changed = std::move(scope.locations);
  changed.reserve(changed.size() + scope.paths.size());
  for (const auto& path : scope.paths) changed.emplace_back(path);
  // The trash folder as the system resolves it, before the lock: it counts as a changed path.
  std::optional<router::Location> trash;
  if (data) {
    std::error_code ec;
    auto real = std::filesystem::canonical(std::filesystem::path(*data + "/Trash/files"), ec);
    if (!ec) changed.push_back(router::Location::local(real.string()));
    trash = router::Location::local(*data + "/Trash/files");
  }
  std::unordered_set<std::string> folders;
  for (const auto& path : changed) {
    auto parent = router.entry_parent_location(path);
    if (!parent) continue;
    if (auto grand = router.entry_parent_location(*parent)) folders.insert(grand->text());
    folders.insert(parent->text());
  }

  // The tabs' folders, each once, by text.
  std::map<std::string, router::Location> candidates;
  {
    auto slot = backend.state.lock();
    auto app = app_of(*slot);
    if (!app) return std::unexpected(app.error());
    each_tab(**app,
             [&](const state::TabState& tab) { candidates.try_emplace(tab.current_path.text(), tab.current_path); });
  }

  std::vector<std::string> retained;
  for (const auto& [t, shown] : candidates) {
    // An archive tab counts by its archive file.
    const router::Location q = shown.is_archive() ? router::Location::local(shown.authority()) : shown;
    const bool keep = (scope.all_local && q.is_local()) || folders.contains(t) ||
                      std::any_of(changed.begin(), changed.end(),
                                  [&](const router::Location& p) { return router.is_within(q, p); }) ||
                      (trash && router.is_within(shown, *trash));
    if (keep) retained.push_back(t);
  }
  return refresh_rounds(backend, retained, false);
}

}  // namespace tovrel::navigation
