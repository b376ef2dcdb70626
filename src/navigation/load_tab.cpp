// Lazy listing of pending tabs.
#include <latch>
#include <memory>
#include <stop_token>

#include "navigation/tabs.hpp"
#include "router/kinds.hpp"

namespace tovrel::navigation {

namespace {

bool is_local_location(std::string_view path) { return path.starts_with(router::kLocalScheme); }

// The folder to list for a pending tab's path.
Result<router::Location> resolve_folder(router::VfsRouter& router, const router::Location& path,
                                        std::stop_token token) {
  TRY(router.ensure_connected(path, token));
  if (token.stop_requested()) return fail(Error::cancelled());
  // A folder on a GVfs mount gives up after the local back end's device limit.
  auto canonical = router.canonical(path, token);
  if (!canonical) return canonical;
  if (token.stop_requested()) return fail(Error::cancelled());
  if (is_local_location(canonical->text())) return canonical;
  auto meta = TRY(router.meta(*canonical, token));
  if (meta.is_dir) return canonical;
  auto up = TRY(router.parent_location(*canonical, token));
  if (!up) return fail(Error(canonical->text() + " is not a folder"));
  return *up;
}

// Waits until the token is stopped: its stop callback opens the latch (at once when it was stopped).
void wait_for_stop(std::stop_token token) {
  std::latch stopped(1);
  std::stop_callback open(token, [&] { stopped.count_down(); });
  stopped.wait();
}

// Like UnsettledListing of the engine, for the loading state this operation sets before any batch.
class LoadingGuard {
 public:
  LoadingGuard(state::Backend& backend, const std::string& tab_id, std::uint64_t generation)
      : backend_(backend), tab_id_(tab_id), generation_(generation) {}
  LoadingGuard(const LoadingGuard&) = delete;
  LoadingGuard& operator=(const LoadingGuard&) = delete;
  ~LoadingGuard() {
    if (settled) return;
    try {
      auto slot = backend_.state.lock();
      if (!*slot) return;
      auto tab = find_tab(**slot, tab_id_);
      if (!tab || (*tab)->listed_generation >= generation_ || !(*tab)->loading) return;
      if ((*tab)->generation != generation_) return;
      (*tab)->revision = ++(*slot)->revision;
      (*tab)->loading = false;
      (*tab)->unavailable = Failure::from(kInterrupted);
    } catch (...) {
    }
  }
  bool settled = false;

 private:
  state::Backend& backend_;
  const std::string& tab_id_;
  std::uint64_t generation_;
};

// Records `record` in the tab as the end of this listing and sends the final update; `owned` tells
// whether the tab must still carry `generation` (otherwise: its listing must be older and still loading).
Result<state::TabState> commit_failure(state::Backend& backend, const std::string& tab_id, std::uint64_t generation,
                                       const Failure& record, bool owned, const Emit& emit) {
  std::optional<ListingUpdate> update;
  state::TabState copy;
  {
    auto slot = backend.state.lock();
    auto app = app_of(*slot);
    if (!app) return std::unexpected(app.error());
    auto found = find_tab(**app, tab_id);
    if (!found) return std::unexpected(found.error());
    state::TabState& tab = **found;
    bool ours = owned ? tab.generation == generation : (tab.listed_generation < generation && tab.loading);
    if (ours) {
      const std::uint64_t revision = ++(*app)->revision;
      tab.revision = revision;
      tab.loading = false;
      tab.unavailable = record;
      update = ListingUpdate{tab, revision, {}, true, record};
    }
    copy = tab;
  }
  if (update) emit(std::move(*update));
  return copy;
}

}  // namespace

Result<state::TabState> load_tab(state::Backend& backend, const std::string& tab_id, const Emit& emit,
                                 const FilesWanted& files_wanted,
                                 const std::function<void(const router::Location&)>& listed_folder) {
  router::VfsRouter& router = *backend.router;
  std::uint64_t generation = 0;
  std::optional<state::NavigationActivity> guard;
  router::Location path;
  state::TabState first;
  for (;;) {
    std::optional<std::stop_token> busy;
    {
      auto slot = backend.state.lock();
      auto app = app_of(*slot);
      if (!app) return std::unexpected(app.error());
      auto found = find_tab(**app, tab_id);
      if (!found) return std::unexpected(found.error());
      state::TabState& tab = **found;
      // A listing of this tab that is still running (an earlier load_tab has already cleared
      // `needs_listing` but is still loading) is waited for, so that the tab is listed once and this
      // call answers the listed tab.
      if (tab.activity->load() && (tab.needs_listing || tab.loading)) {
        busy = tab.cancel.get_token();
      } else if (!tab.needs_listing) {
        return tab;
      } else {
        const std::uint64_t revision = ++(*app)->revision;
        auto begun = tab.begin_navigation();
        generation = begun.generation;
        guard.emplace(std::move(begun.activity));
        tab.loading = true;
        tab.needs_listing = false;
        tab.revision = revision;
        path = tab.current_path;
        first = tab;
      }
    }
    if (!busy) break;
    wait_for_stop(*busy);
  }
  const std::stop_token token = guard->token();
  LoadingGuard loading(backend, tab_id, generation);

  const std::uint64_t revision = first.revision;
  emit(ListingUpdate{std::move(first), revision, {}, false, std::nullopt});

  for (;;) {
    Failure record;
    auto folder = resolve_folder(router, path, token);
    if (token.stop_requested()) {
      record = failure_of(fault(router, path, Error(kInterrupted)));
    } else if (!folder) {
      record = failure_of(fault(router, path, folder.error()));
    } else {
      path = *folder;
      auto listed = show_streamed(backend, tab_id, generation, path, HistoryMove::keep, emit, files_wanted);
      if (listed) {
        loading.settled = true;
        if (listed_folder && listed->generation == generation && !listed->unavailable) listed_folder(path);
        return std::move(*listed);
      }
      record = failure_of(listed.error());
    }

    auto fresh = current_tab(backend, tab_id);
    if (!fresh) {
      loading.settled = true;
      return std::unexpected(fresh.error());
    }
    if (fresh->generation == generation) {
      if (fresh->listed_generation != generation && is_local_location(path.text())) {
        if (auto up = router.entry_parent_location(path)) {
          path = *up;
          continue;
        }
      }
      loading.settled = true;
      return commit_failure(backend, tab_id, generation, record, true, emit);
    }
    loading.settled = true;
    return commit_failure(backend, tab_id, generation, record, false, emit);
  }
}

}  // namespace tovrel::navigation
