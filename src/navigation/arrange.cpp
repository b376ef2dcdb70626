/*
 * Opens, closes, moves and reorders the tabs of the two panes, and rebuilds closed tabs from their
 * saved form. Commands that need a folder listing do that work unlocked, then take the backend
 * state's lock and look up the pane and tab again, since both may have changed meanwhile. Refusals
 * come before the app revision is written, so a refused command leaves the number as it was. Forms
 * that answer a pane wrap the callback forms through `copied`. Commands that change which folders
 * are shown finish with sync_watch, after the lock is released.
 */
#include "navigation/arrange.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "navigation/engine.hpp"
#include "platform/memory.hpp"
#include "router/kinds.hpp"
#include "router/location.hpp"

namespace tovrel {

namespace {

// The last `n` entries of a history.
std::vector<std::string> last_entries(const std::vector<std::string>& list, std::size_t n) {
  // Histories grow at the back, where navigate takes its next step, so the tail holds the nearest
  // steps. With 5 entries and n = 3 the last three stay; the size check keeps `end() - n` from
  // reaching before the first entry.
  if (list.size() <= n) return list;
  return std::vector<std::string>(list.end() - static_cast<std::ptrdiff_t>(n), list.end());
}

}  // namespace

namespace navigation {

namespace {

// Builds a new Error from the text alone, so whatever else a router error carried does not reach
// the caller. Errors of app_of are passed on unchanged instead.
std::unexpected<Error> refuse(const std::string& text) { return fail(Error(text)); }

state::PaneId other(state::PaneId pane) {
  return pane == state::PaneId::left ? state::PaneId::right : state::PaneId::left;
}

// The copying form of a function that shows its pane under the lock.
template <class Call>
Result<state::PaneState> copied(Call call) {
  std::optional<state::PaneState> copy;
  // Dereferencing `copy` below relies on the wrapped function calling its callback whenever it
  // succeeds; a new success path that skips `see` would read an empty optional.
  auto done = call([&copy](const state::PaneState& pane) { copy = pane; });
  if (!done) return std::unexpected(done.error());
  return std::move(*copy);
}

}  // namespace

std::string pane_full() { return "A pane can contain at most " + std::to_string(kPaneLimit) + " tabs"; }

// The lock is released on return, so a yes is only a hint that spares useless connecting and
// listing. The check inside append_tab is the one that decides.
Result<void> check_room(state::Backend& backend, state::PaneId pane) {
  auto slot = backend.state.lock();
  auto app = app_of(*slot);
  if (!app) return std::unexpected(app.error());
  if ((*app)->pane(pane).tabs.size() >= kPaneLimit) return refuse(pane_full());
  return {};
}

Result<void> append_tab(state::Backend& backend, state::PaneId pane_id, state::TabState tab, const SeePane& see) {
  auto slot = backend.state.lock();
  auto app = app_of(*slot);
  if (!app) return std::unexpected(app.error());
  state::PaneState& pane = (*app)->pane(pane_id);
  if (pane.tabs.size() >= kPaneLimit) return refuse(pane_full());
  // Raised only after both refusals above, in the same locked section as the insertion, so no
  // other command can take the same number.
  const std::uint64_t revision = ++(*app)->revision;
  pane.insert_active(pane.tabs.size(), std::move(tab), revision);
  see(pane);
  return {};
}

Result<state::PaneState> append_tab(state::Backend& backend, state::PaneId pane, state::TabState tab) {
  return copied([&](const SeePane& see) { return append_tab(backend, pane, std::move(tab), see); });
}

Result<state::PaneState> new_tab(state::Backend& backend, state::PaneId pane, const std::string& path) {
  return copied([&](const SeePane& see) { return new_tab(backend, pane, path, see); });
}

Result<void> new_tab(state::Backend& backend, state::PaneId pane, const std::string& path, const SeePane& see) {
  if (auto room = check_room(backend, pane); !room) return std::unexpected(room.error());
  router::VfsRouter& router = *backend.router;
  const router::Location at(path);
  if (auto connected = router.ensure_connected(at); !connected) return refuse(connected.error().message);
  auto canonical = router.canonical(at, {});
  if (!canonical) return refuse(canonical.error().message);
  auto entries = router.list_dir(*canonical, {});
  if (!entries) return refuse(entries.error().message);
  auto shown = append_tab(backend, pane, backend.make_tab(std::move(*canonical), std::move(*entries)), see);
  if (!shown) return shown;
  // sync_watch takes the state lock itself, so it has to run after append_tab has let go of it.
  sync_watch(backend);
  return shown;
}

Result<state::PaneState> close_tab(state::Backend& backend, session::Sessions& sessions, state::PaneId pane,
                                   const std::string& tab_id) {
  return copied([&](const SeePane& see) { return close_tab(backend, sessions, pane, tab_id, see); });
}

Result<void> close_tab(state::Backend& backend, session::Sessions& sessions, state::PaneId pane_id,
                       const std::string& tab_id, const SeePane& see) {
  std::size_t count = 0;
  {
    auto slot = backend.state.lock();
    auto app = app_of(*slot);
    if (!app) return std::unexpected(app.error());
    const state::PaneState& pane = (*app)->pane(pane_id);
    // An unknown tab is refused here, before any time is spent on listing the home folder.
    if (auto found = pane.tab(tab_id); !found) return refuse(found.error().message);
    count = pane.tabs.size();
  }

  // The pane would be left empty: a tab on the home folder takes the closed tab's place.
  std::optional<state::TabState> replacement;
  if (count == 1) {
    auto home = backend.router->home_dir({});
    // When the home folder cannot be found or listed, the close is refused and the pane keeps its
    // only tab.
    if (!home) return refuse(home.error().message);
    router::Location home_at(std::move(*home));
    auto entries = backend.router->list_dir(home_at, {});
    if (!entries) return refuse(entries.error().message);
    replacement = backend.make_tab(std::move(home_at), std::move(*entries));
  }

  std::optional<state::TabState> removed;  // freed once the lock is let go
  {
    auto slot = backend.state.lock();
    auto app = app_of(*slot);
    if (!app) return std::unexpected(app.error());
    state::PaneState& pane = (*app)->pane(pane_id);
    // The index is looked up afresh: the tab may have moved or gone while the lock was released.
    auto index = pane.index_of(tab_id);
    if (!index) return refuse(index.error().message);
    // Computed but not yet stored, because the refusal below must leave the app revision
    // untouched.
    const std::uint64_t revision = (*app)->revision + 1;
    if (pane.tabs.size() == 1) {
      // Reached when the pane had, say, two tabs at the first look, so no replacement was
      // prepared, and lost the other one before this lock was taken.
      if (!replacement) return refuse(kPaneChanged);
      replacement->revision = revision;
      // Appending before the removal keeps `index` valid and the pane from becoming empty: the
      // closed tab is at 0, the replacement at 1.
      pane.tabs.push_back(std::move(*replacement));
    }
    // (a replacement prepared for a pane that has gained tabs meanwhile is dropped)
    removed = pane.remove(*index, revision);
    (*app)->revision = revision;
    // A listing still streaming into this tab holds a token from `cancel` and checks it after each
    // batch, so it stops instead of reading on for a tab that is gone.
    removed->cancel.request_stop();
    {
      // The inner scope releases `closed_tabs` before `see` runs. The newest tab sits at the back,
      // where reopen_tab takes it, and the oldest at the front.
      auto closed = sessions.closed_tabs.lock();
      closed->push_back(session::SavedTab::from(*removed));
      if (closed->size() > kClosedTabs) closed->erase(closed->begin());
    }
    see(pane);
  }
  // Read before the reset below, which destroys the list. Memory is given back only after both
  // tabs are freed, as until then their entries still occupy it.
  const bool large = removed->files.size() >= kManyEntries;
  removed.reset();
  replacement.reset();
  backend.search_walks.stop(tab_id);  // the closed tab's search walk ends with it
  if (large) platform::give_back_memory();
  sync_watch(backend);
  return {};
}

Result<state::PaneState> reopen_tab(state::Backend& backend, session::Sessions& sessions, state::PaneId pane) {
  return copied([&](const SeePane& see) { return reopen_tab(backend, sessions, pane, see); });
}

Result<void> reopen_tab(state::Backend& backend, session::Sessions& sessions, state::PaneId pane, const SeePane& see) {
  if (auto room = check_room(backend, pane); !room) return std::unexpected(room.error());
  session::SavedTab saved;
  {
    auto closed = sessions.closed_tabs.lock();
    if (closed->empty()) return refuse(kNoClosedTab);
    // Taken off the list before the slow listing, so two reopen commands running together get
    // different tabs.
    saved = std::move(closed->back());
    closed->pop_back();
  }
  auto shown = append_tab(backend, pane, session::restore_tab(backend, saved), see);
  if (!shown) {
    // The pane may have filled up while the folder was being listed. restore_tab only reads
    // `saved`, so it is still whole and can go back as the most recent entry.
    sessions.closed_tabs.lock()->push_back(std::move(saved));
    return shown;
  }
  sync_watch(backend);
  return shown;
}

Json to_json(const ActiveTab& a) {
  Json out = Json::object();
  out["id"] = state::wire_name(a.id);
  out["revision"] = a.revision;
  out["active_tab_id"] = a.active_tab_id;
  return out;
}

Result<ActiveTab> set_active_tab(state::Backend& backend, state::PaneId pane_id, const std::string& tab_id) {
  auto slot = backend.state.lock();
  auto app = app_of(*slot);
  if (!app) return std::unexpected(app.error());
  state::PaneState& pane = (*app)->pane(pane_id);
  if (auto found = pane.tab(tab_id); !found) return refuse(found.error().message);
  const std::uint64_t revision = ++(*app)->revision;
  // The tab's own revision stays as it was; just the pane and the app get the new number.
  pane.active_tab_id = tab_id;
  pane.revision = revision;
  return ActiveTab{pane_id, revision, tab_id};
}

Result<state::PaneState> reorder_tab(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                     std::uint64_t index) {
  return copied([&](const SeePane& see) { return reorder_tab(backend, pane, tab_id, index, see); });
}

Result<void> reorder_tab(state::Backend& backend, state::PaneId pane_id, const std::string& tab_id, std::uint64_t index,
                         const SeePane& see) {
  auto slot = backend.state.lock();
  auto app = app_of(*slot);
  if (!app) return std::unexpected(app.error());
  state::PaneState& pane = (*app)->pane(pane_id);
  auto from = pane.index_of(tab_id);
  if (!from) return refuse(from.error().message);
  const std::uint64_t revision = ++(*app)->revision;
  auto& tabs = pane.tabs;
  state::TabState tab = std::move(tabs[*from]);
  tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*from));
  // The index counts the tabs left after the removal: moving A to 2 in A B C D gives B C A D, and
  // index 9 is cut to 3, the end. Taking the minimum before the cast keeps a huge index from
  // turning negative. The active tab is held by id, so it stays active wherever it lands.
  const auto to = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(index, tabs.size()));
  tabs.insert(tabs.begin() + to, std::move(tab));
  pane.revision = revision;
  see(pane);
  return {};
}

Result<std::pair<state::PaneState, state::PaneState>> move_tab(state::Backend& backend, state::PaneId source,
                                                               const std::string& tab_id,
                                                               std::optional<std::uint64_t> index) {
  std::optional<std::pair<state::PaneState, state::PaneState>> reply;
  auto done = move_tab(backend, source, tab_id, index,
                       [&reply](const state::PaneState& from, const state::PaneState& to) { reply.emplace(from, to); });
  if (!done) return std::unexpected(done.error());
  return std::move(*reply);
}

Result<void> move_tab(state::Backend& backend, state::PaneId source_id, const std::string& tab_id,
                      std::optional<std::uint64_t> index, const SeePanes& see) {
  {
    auto slot = backend.state.lock();
    auto app = app_of(*slot);
    if (!app) return std::unexpected(app.error());
    state::PaneState& source = (*app)->pane(source_id);
    state::PaneState& destination = (*app)->pane(other(source_id));
    if (destination.tabs.size() >= kPaneLimit) return refuse(pane_full());
    auto from = source.index_of(tab_id);
    if (!from) return refuse(from.error().message);
    const std::uint64_t revision = (*app)->revision + 1;

    if (source.tabs.size() == 1) {
      const state::TabState& tab = source.tabs[*from];
      // A running listing finds its tab by id and so follows the moved one. A replacement made
      // from half a list would never receive the rest.
      if (tab.loading) return refuse(kListingIncomplete);
      // The source pane keeps a tab on the same folder. A tab still waiting for its listing (restored,
      // or a server location shown without connecting) leaves a replacement that waits the same way,
      // so that it is listed or connected when shown rather than staying empty.
      auto replacement = backend.make_tab(tab.current_path, tab.files);
      replacement.unavailable = tab.unavailable;
      replacement.needs_listing = tab.needs_listing;
      replacement.prepared = tab.prepared;
      replacement.revision = revision;
      // This may reallocate `source.tabs` and leave `tab` dangling, so everything needed from it
      // is copied first. Appending also keeps `*from` valid for the removal.
      source.tabs.push_back(std::move(replacement));
    }
    auto moved = source.remove(*from, revision);
    const std::size_t at = index ? static_cast<std::size_t>(std::min<std::uint64_t>(*index, destination.tabs.size()))
                                 : destination.tabs.size();
    destination.insert_active(at, std::move(*moved), revision);
    (*app)->active_pane = destination.id;
    (*app)->revision = revision;
    see(source, destination);
  }
  sync_watch(backend);
  return {};
}

Result<void> set_active_pane(state::Backend& backend, state::PaneId pane) {
  auto slot = backend.state.lock();
  auto app = app_of(*slot);
  if (!app) return std::unexpected(app.error());
  (*app)->active_pane = pane;
  // Raised even when the pane already had the focus; neither pane's own revision changes.
  ++(*app)->revision;
  return {};
}

}  // namespace navigation

namespace session {

state::TabState restore_tab(state::Backend& backend, const SavedTab& saved) {
  router::VfsRouter& router = *backend.router;
  std::string path = saved.path;
  std::vector<vfs::FileMeta> entries;
  std::optional<Failure> unavailable;
  if (router::Location(path).server_key()) {
    unavailable = Failure::from(kNotConnected);
  } else {
    // Climbs one parent per failed listing: if a folder and its parent are gone but the
    // grandparent can be listed, the third call succeeds and the tab opens there. The loop ends at
    // the latest when entry_parent has no parent to give.
    for (;;) {
      auto listed = router.list_dir(router::Location(path), {});
      if (listed) {
        entries = std::move(*listed);
        break;
      }
      if (path.starts_with(router::kLocalScheme)) {
        if (auto up = router.entry_parent(path)) {
          path = std::move(*up);
          continue;
        }
      }
      // After a climb, both this message and `path` belong to the last folder tried, not to the
      // saved one.
      unavailable = Failure::from(listed.error().message);
      break;
    }
  }
  auto tab = backend.make_tab(router::Location(std::move(path)), std::move(entries));
  tab.unavailable = std::move(unavailable);
  tab.back = last_entries(saved.back, kRestoredHistory);
  tab.forward = last_entries(saved.forward, kRestoredHistory);
  return tab;
}

}  // namespace session

}  // namespace tovrel
