#include "navigation/engine.hpp"

#include <sys/stat.h>

#include <chrono>
#include <new>
#include <nlohmann/json.hpp>

#include "core/blocking.hpp"
#include "core/json_text.hpp"
#include "core/large_pages.hpp"
#include "platform/memory.hpp"
#include "state/text.hpp"
#include "vfs/records_text.hpp"

namespace tovrel::navigation {

namespace {

// Records the interruption of a listing that ends, after its first committed batch, by any way other
// than its own end or its own failure handling (an exception from a caller's callback, for one): the
// tab would otherwise keep showing "loading" for a listing nobody continues.
class UnsettledListing {
 public:
  UnsettledListing(state::Backend& backend, const std::string& tab_id, std::uint64_t generation)
      : backend_(backend), tab_id_(tab_id), generation_(generation) {}
  UnsettledListing(const UnsettledListing&) = delete;
  UnsettledListing& operator=(const UnsettledListing&) = delete;
  ~UnsettledListing() {
    if (!armed || settled) return;
    try {
      auto slot = backend_.state.lock();
      if (!*slot) return;
      auto tab = find_tab(**slot, tab_id_);
      if (!tab || (*tab)->listed_generation != generation_ || !(*tab)->loading) return;
      (*tab)->revision = ++(*slot)->revision;
      (*tab)->loading = false;
      (*tab)->unavailable = Failure::from(kInterrupted);
    } catch (...) {
    }
  }

  bool armed = false;    // a batch of this listing was committed
  bool settled = false;  // the listing ended through its own steps

 private:
  state::Backend& backend_;
  const std::string& tab_id_;
  std::uint64_t generation_;
};

// During one listing: entry name -> index in the tab's files, in an open-addressed table. A slot keeps
// the index (plus one; zero is a free slot) and the low 32 bits of the name's hash, which place it in
// the table: growing never reads the files again, and looking up a new name seldom reads an entry.
class NameIndex {
 public:
  static std::uint32_t hash(std::string_view name) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
  }

  // The index of the entry named `name` (whose hash is `h`) in `files`, if this listing added one.
  std::optional<std::size_t> find(const std::vector<vfs::FileMeta>& files, std::string_view name,
                                  std::uint32_t h) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
      const std::uint64_t slot = slots_[at];
      if (slot == 0) return std::nullopt;
      const std::size_t index = static_cast<std::uint32_t>(slot) - std::size_t{1};
      if (static_cast<std::uint32_t>(slot >> 32) == h && index < files.size() && files[index].name == name)
        return index;
    }
  }
  // Records the entry at `index`, whose name's hash is `h`.
  void add(std::size_t index, std::uint32_t h) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    put((std::uint64_t{h} << 32) | static_cast<std::uint32_t>(index + 1));
    ++count_;
  }

 private:
  void put(std::uint64_t slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::uint32_t>(slot >> 32) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, old.size() * 2), 0);
    for (std::uint64_t slot : old)
      if (slot != 0) put(slot);
  }
  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
};

// Folders whose size says they may hold more entries than this are given room for all of them at once.
constexpr std::size_t kRoomAhead = std::size_t{1} << 14;
// The most entries room is made for ahead, whatever the folder's size says.
constexpr std::size_t kMostRoomAhead = std::size_t{1} << 24;

// How many entries a local folder holds at most, from its size: the file systems that keep a folder as
// a list of entries (ext2/3/4, XFS, tmpfs) take at least 12 bytes of it for each. Absent when the folder
// is small, or not on this computer, or its size cannot be read at once (a folder on a mount that stalls
// is not waited for).
std::optional<std::size_t> entries_at_most(const router::Location& folder, std::stop_token token) {
  if (!folder.is_local()) return std::nullopt;
  auto size = core::run_blocking(
      [path = folder.path()]() -> Result<std::size_t> {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_size <= 0) return fail(Error("no size"));
        return static_cast<std::size_t>(st.st_size);
      },
      std::move(token), core::Deadline::after(std::chrono::milliseconds(200)));
  if (!size) return std::nullopt;
  const std::size_t most = *size / 12 + 2;
  if (most <= kRoomAhead) return std::nullopt;
  return std::min(most, kMostRoomAhead);
}

// Gives an empty list room for `n` records ahead, in large pages: room not written takes no memory, and
// a listing that fits never holds its records twice while the list grows. Without that much memory to
// promise, the list grows as it fills.
void make_room(std::vector<vfs::FileMeta>& files, std::size_t n) {
  try {
    core::reserve_large(files, n);
  } catch (const std::bad_alloc&) {
  }
}

// Merges a batch into the tab's files: an entry whose name this listing already added replaces it in
// place; any other is appended. The files grow to twice their room at a time (room not yet written
// takes no memory), so each record moves about once however long the listing.
void merge(std::vector<vfs::FileMeta>& files, NameIndex& names, std::vector<vfs::FileMeta> entries) {
  core::grow_large(files, files.size() + entries.size());
  for (auto& entry : entries) {
    const std::uint32_t h = NameIndex::hash(entry.name);
    if (auto at = names.find(files, entry.name, h)) {
      files[*at] = std::move(entry);
    } else {
      files.push_back(std::move(entry));
      names.add(files.size() - 1, h);
    }
  }
}

}  // namespace

Json to_json(const ListingUpdate& u) {
  Json out = Json::object();
  if (u.tab) out["tab"] = state::to_json(*u.tab);
  out["revision"] = u.revision;
  out["entries"] = u.entries.empty() ? Json::array() : Json::parse(u.entries);
  out["complete"] = u.complete;
  out["error"] = u.error ? tovrel::to_json(*u.error) : Json(nullptr);
  return out;
}

std::string to_text(const ListingUpdate& u) {
  std::string out;
  core::reserve_large(out, u.entries.size() + state::text_room(u.tab ? u.tab->files.size() : 0));
  out += '{';
  if (u.tab) {
    out += "\"tab\":";
    state::append_json(out, *u.tab);
    out += ',';
  }
  out += "\"revision\":";
  out += std::to_string(u.revision);
  out += ",\"entries\":";
  out += u.entries.empty() ? std::string_view("[]") : std::string_view(u.entries);
  out += ",\"complete\":";
  out += u.complete ? "true" : "false";
  out += ",\"error\":";
  if (u.error) {
    Json error = tovrel::to_json(*u.error);
    core::to_text_form(error);
    out += error.dump();
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

void ListingSink::emit(const ListingUpdate& update) {
  if (!send_ && !send_text_) {
    failed = true;
    return;
  }
  try {
    if (send_text_)
      send_text_(to_text(update));
    else
      send_(Json::parse(to_text(update)));
  } catch (...) {
    failed = true;
    return;
  }
  ++count;
  emitted = true;
  last_revision = update.revision;
}

Json to_json(const NavigationReply& r) {
  Json out = Json::object();
  out["tab"] = state::to_json(r.tab);
  out["updates"] = r.updates;
  out["streamed"] = r.streamed;
  return out;
}

Json json_text(const NavigationReply& r) {
  core::WrittenText written(state::text_room(r.tab.files.size()));
  std::string& out = written.text();
  out += "{\"tab\":";
  state::append_json(out, r.tab);
  out += ",\"updates\":";
  out += std::to_string(r.updates);
  out += ",\"streamed\":";
  out += r.streamed ? "true" : "false";
  out += '}';
  return written.finish();
}

NavigationReply reply(state::TabState tab, const ListingSink& sink) {
  NavigationReply r;
  r.streamed = !sink.failed && sink.emitted && sink.last_revision == tab.revision;
  if (r.streamed) tab.files.clear();
  r.tab = std::move(tab);
  r.updates = sink.count;
  return r;
}

Fault fault(router::VfsRouter& router, const router::Location& location, Error error) {
  return Fault(std::move(error), router.remote_state(location));
}

Failure failure_of(const Fault& fault) {
  if (!fault.remote) return Failure::from(fault.message);
  return Failure::remote(fault.remote->service, static_cast<const Error&>(fault), fault.remote->connected);
}

Result<state::AppState*> app_of(std::optional<state::AppState>& slot) { return state::initialized(slot); }

Result<state::TabState*> find_tab(state::AppState& app, std::string_view tab_id) {
  auto pane = TRY(app.tab_pane(tab_id));
  auto tab = TRY(app.pane(pane).tab(tab_id));
  return tab;
}

Result<state::TabState> current_tab(state::Backend& backend, std::string_view tab_id) {
  auto slot = backend.state.lock();
  auto app = app_of(*slot);
  if (!app) return std::unexpected(app.error());
  auto tab = find_tab(**app, tab_id);
  if (!tab) return std::unexpected(tab.error());
  return **tab;
}

void sync_watch(state::Backend& backend) {
  std::vector<router::Location> folders;
  {
    auto slot = backend.state.lock();
    if (!*slot) return;
    for (const auto* pane : {&(*slot)->left_pane, &(*slot)->right_pane})
      for (const auto& tab : pane->tabs)
        if (!tab.needs_listing) folders.push_back(tab.current_path);
  }
  backend.router->watch(folders);
}

Listed<Navigated> navigate(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                           const Destination& destination, const Emit& emit, const FilesWanted& files_wanted) {
  router::Location target;
  HistoryMove move = HistoryMove::open;
  bool parent_step = false;
  std::uint64_t generation = 0;
  std::optional<state::NavigationActivity> guard;
  {
    auto slot = backend.state.lock();
    auto app = app_of(*slot);
    if (!app) return std::unexpected(app.error());
    auto found = (*app)->pane(pane).tab(tab_id);
    if (!found) return std::unexpected(found.error());
    state::TabState& tab = **found;
    switch (destination.kind) {
      case Destination::Kind::history: {
        const auto& list = destination.forward ? tab.forward : tab.back;
        if (list.empty()) return fail(Error("no history in that direction"));
        target = router::Location(list.back());
        move = destination.forward ? HistoryMove::forward : HistoryMove::back;
        break;
      }
      case Destination::Kind::path:
        if (destination.path.text() == "..") {
          target = tab.current_path;
          parent_step = true;
        } else {
          target = destination.path;
        }
        break;
      case Destination::Kind::connect: target = destination.path; break;
    }
    auto begun = tab.begin_navigation();
    generation = begun.generation;
    guard.emplace(std::move(begun.activity));
    if (destination.kind == Destination::Kind::connect) tab.connect_request = destination.request;
  }
  const std::stop_token token = guard->token();
  router::VfsRouter& router = *backend.router;

  auto resolved = [&]() -> Result<router::Location> {
    TRY(router.ensure_connected(target, token));
    if (token.stop_requested()) return fail(Error::cancelled());
    if (parent_step) {
      auto up = TRY(router.parent_location(target, token));
      return up ? *up : target;  // ".." at a root lists the root again
    }
    return router.canonical(target, token);
  }();
  if (token.stop_requested()) {
    auto tab = current_tab(backend, tab_id);
    if (!tab) return std::unexpected(tab.error());
    return Navigated{std::move(*tab), false};
  }
  if (!resolved) return std::unexpected(fault(router, target, resolved.error()));

  auto tab = show_streamed(backend, tab_id, generation, *resolved, move, emit, files_wanted);
  if (!tab) return std::unexpected(tab.error());
  bool still_current = tab->generation == generation;
  return Navigated{std::move(*tab), still_current};
}

Listed<state::TabState> show_streamed(state::Backend& backend, const std::string& tab_id, std::uint64_t generation,
                                      const router::Location& path, HistoryMove move, const Emit& emit,
                                      const FilesWanted& files_wanted) {
  router::VfsRouter& router = *backend.router;
  std::stop_token token;
  {
    auto slot = backend.state.lock();
    auto app = app_of(*slot);
    if (!app) return std::unexpected(app.error());
    auto tab = find_tab(**app, tab_id);
    if (!tab) return std::unexpected(tab.error());
    if ((*tab)->generation != generation) return **tab;
    token = (*tab)->cancel.get_token();
  }

  auto stream = router.stream_dir(path, token);
  if (token.stop_requested()) return current_tab(backend, tab_id);
  if (!stream) return std::unexpected(fault(router, path, stream.error()));

  // Room for the whole listing, when the folder can tell how big it may be (asked once a first batch
  // shows that it holds more than one).
  std::optional<std::size_t> room;
  NameIndex names;
  bool shown = false;
  UnsettledListing unsettled(backend, tab_id, generation);
  std::string error_text;

  for (;;) {
    auto item = (*stream)->next(token);
    if (token.stop_requested()) {
      error_text = kInterrupted;
      break;
    }
    if (!item) {
      error_text = kEndedEarly;
      break;
    }
    if (!*item) {
      error_text = item->error().message;
      break;
    }
    vfs::DirectoryBatch batch = std::move(**item);
    if (!shown && !batch.complete) room = entries_at_most(path, token);

    // The entries are written out before the lock is taken; then they move into the tab.
    ListingUpdate update;
    update.entries.reserve(batch.entries.size() * 160 + 2);
    vfs::append_json(update.entries, batch.entries);
    std::optional<state::TabState> result;
    std::vector<vfs::FileMeta> dropped;  // the listing the tab showed before, freed outside the lock
    bool superseded = false;
    {
      auto slot = backend.state.lock();
      auto app = app_of(*slot);
      if (!app) return std::unexpected(app.error());
      auto found = find_tab(**app, tab_id);
      if (!found) {
        unsettled.settled = true;  // the tab is gone: nothing is left to mark
        return std::unexpected(found.error());
      }
      state::TabState& tab = **found;
      if (tab.generation != generation) {
        superseded = true;
      } else {
        const std::uint64_t revision = ++(*app)->revision;
        if (!shown) {
          switch (move) {
            case HistoryMove::open:
              if (tab.current_path.text() != path.text() && !tab.prepared) tab.push_history();
              break;
            case HistoryMove::back:
              if (!tab.back.empty()) tab.back.pop_back();
              tab.forward.push_back(tab.current_path.text());
              break;
            case HistoryMove::forward:
              if (!tab.forward.empty()) tab.forward.pop_back();
              tab.back.push_back(tab.current_path.text());
              break;
            case HistoryMove::keep: break;
          }
          dropped = std::move(tab.files);
          tab.set_listing(router, path, {});
          if (room) make_room(tab.files, *room);
          tab.listed_generation = generation;
          unsettled.armed = true;
        }
        tab.revision = revision;
        tab.loading = !batch.complete;
        if (!shown) update.tab = tab;
        merge(tab.files, names, std::move(batch.entries));
        // Room made ahead for far more entries than came is given back (the entries move once more).
        if (batch.complete && room && tab.files.size() < tab.files.capacity() / 4) tab.files.shrink_to_fit();
        if (batch.complete) result = tab.without_files();
        update.revision = revision;
      }
    }
    if (superseded) {
      error_text = kInterrupted;
      break;
    }
    if (dropped.size() >= kManyEntries) {
      dropped = {};
      platform::give_back_memory();
    }
    const bool first = !shown;
    shown = true;
    update.complete = batch.complete;
    emit(std::move(update));
    if (first) sync_watch(backend);
    if (result) {
      unsettled.settled = true;
      if (!files_wanted || files_wanted()) {
        // The entries as the tab holds them now; when the tab has moved on, the tab as it stands.
        auto slot = backend.state.lock();
        auto app = app_of(*slot);
        auto found = app ? find_tab(**app, tab_id) : std::unexpected(app.error());
        if (found && (*found)->revision == result->revision) {
          result->files = (*found)->files;
        } else if (found) {
          result = **found;
        }
      }
      return std::move(*result);
    }
  }

  // The listing failed.
  Fault why = fault(router, path, Error(error_text));
  if (shown) {
    std::optional<ListingUpdate> error_update;
    {
      auto slot = backend.state.lock();
      auto app = app_of(*slot);
      Result<state::TabState*> found = app ? find_tab(**app, tab_id) : std::unexpected(app.error());
      if (!found) {
        why = found.error();
      } else if ((*found)->listed_generation == generation && (*found)->loading) {
        state::TabState& tab = **found;
        const std::uint64_t revision = ++(*app)->revision;
        tab.revision = revision;
        tab.loading = false;
        tab.unavailable = failure_of(why);
        error_update = ListingUpdate{std::nullopt, revision, {}, true, tab.unavailable};
      }
    }
    unsettled.settled = true;
    if (error_update) emit(std::move(*error_update));
  }
  if (!token.stop_requested()) return std::unexpected(std::move(why));
  return current_tab(backend, tab_id);
}

}  // namespace tovrel::navigation
