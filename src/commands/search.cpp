/*
 * Runs searches, builds the search index and keeps a library of named queries and collections. A
 * search streams updates over the call's channel and returns its last update as the answer.
 * Library edits run inside the store's change call, on the library it hands over. Opening a
 * collection reads the metadata of its stored paths again and registers them with the tab's search
 * references, so the entries come back in the same form as search hits.
 */
#include "commands/search.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

#include "commands/operations.hpp"
#include "core/text.hpp"
#include "files/targets.hpp"
#include "operations/task.hpp"
#include "search/index.hpp"
#include "search/library.hpp"
#include "search/request.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

namespace {

namespace lib = search::library;

// Keeps only the message of the error; the handlers below build their failures through it.
Failure failure(const Error& e) { return Failure::from(e.message); }

Answer search_stream(Call& call) {
  auto backend = call.state<state::Backend>("backend");
  auto indexes = call.state<search::index::Indexes>("indexes");
  auto pane = call.arg<state::PaneId>("paneId");
  search::Request request;
  request.tab_id = call.arg<std::string>("tabId");
  auto query = search::query_from_json(call.arg<Json>("query"));
  request.op_id = call.arg<std::string>("opId");
  request.fresh = call.opt<bool>("fresh").value_or(false);
  auto channel = call.channel("onUpdate");
  // The query was parsed earlier, but its error is reported only after the other arguments and the
  // channel have been read. Nothing may dereference it before this test.
  if (!query) return std::unexpected(failure(query.error()));
  request.query = std::move(*query);
  auto location = files::tab_path(*backend, pane, request.tab_id);
  if (!location) return std::unexpected(failure(location.error()));
  request.tab_path = std::move(*location);
  // Counts the messages sent, so that the page knows how many to wait for: after three calls of
  // the callback the answer holds updates 3, with the final update beside it in last. The callback
  // refers to this variable and must not run after search::run has returned.
  std::uint64_t updates = 0;
  auto done = search::run(*backend, *indexes, std::move(request), [&](const search::Update& u) {
    channel->send(search::to_json(u));
    ++updates;
  });
  if (!done) return std::unexpected(failure(done.error()));
  // The page takes the last update once every update before it has reached it: messages of a channel
  // may arrive after the answer.
  return Json{{"last", search::to_json(*done)}, {"updates", updates}};
}

Answer build_search_index(Call& call) {
  auto backend = call.state<state::Backend>("backend");
  auto indexes = call.state<search::index::Indexes>("indexes");
  auto pane = call.arg<state::PaneId>("paneId");
  auto tab_id = call.arg<std::string>("tabId");
  auto root = call.opt<std::string>("root");
  auto op_id = call.arg<std::string>("opId");
  // A root given by the page is made canonical and takes the place of the tab's folder. paneId and
  // tabId are read in either case.
  auto location =
      root ? backend->router->canonicalize(router::Location(*root), {}) : files::tab_path(*backend, pane, tab_id);
  if (!location) return std::unexpected(failure(location.error()));
  // The build runs under the page's operation id and receives that operation's stop signal.
  auto built = operations::read<std::uint64_t>(backend->operations, op_id, [&](operations::Context& context) {
    return indexes->build(backend->router, *location, context.stop());
  });
  if (!built) return std::unexpected(failure(built.error()));
  return Json(*built);
}

// Adds, replaces or removes one item.
Result<void> change_item(state::Backend& backend, lib::Library& l, const std::string& kind, const std::string& name,
                         const std::optional<Json>& query, state::PaneId pane, const std::string& tab_id,
                         const std::vector<std::string>& file_names, bool remove) {
  // Taken before the edit, because the limit check at the end compares both totals. The edit is
  // made in place, so after an error l may already hold the new item and the caller must not keep
  // it.
  const std::size_t before = l.queries.size() + l.collections.size();
  if (kind == "query") {
    if (remove) {
      // Erasing a name that is not there changes nothing and still succeeds.
      l.queries.erase(name);
    } else {
      if (!query) return fail(Error("Missing query"));
      // The query is parsed before the assignment, so one that cannot be read leaves the stored
      // entry as it was.
      l.queries.insert_or_assign(name, TRY(search::query_from_json(*query)));
    }
  } else if (kind == "collection") {
    if (remove) {
      l.collections.erase(name);
    } else {
      // The paths of the named files replace an existing collection as a whole; they are not
      // merged into it.
      auto targets = TRY(files::entries(backend, pane, tab_id, file_names));
      if (targets.entries.size() > lib::kMaxCollection) return fail(Error("Collections are limited to 10000 entries"));
      std::vector<std::string> paths;
      paths.reserve(targets.entries.size());
      for (auto& e : targets.entries) paths.push_back(std::move(e.path));
      l.collections.insert_or_assign(name, std::move(paths));
    }
  } else {
    return fail(Error("Unknown library item"));
  }
  // Only a change that adds an item may pass the limit: a library over it can always shrink.
  const std::size_t after = l.queries.size() + l.collections.size();
  // With the limit of 200 named in the message, going from 200 to 201 is refused, replacing an
  // item at 200 passes, and so does removing one from 205, which leaves 204.
  if (after > lib::kMaxItems && after > before) return fail(Error("Library is limited to 200 items"));
  return {};
}

Answer save_library_item(Call& call) {
  auto backend = call.state<state::Backend>("backend");
  auto store = call.state<lib::Store>("store");
  auto kind = call.arg<std::string>("kind");
  auto raw_name = call.arg<std::string>("name");
  auto query = call.opt<Json>("query");
  auto pane = call.arg<state::PaneId>("paneId");
  auto tab_id = call.arg<std::string>("tabId");
  auto file_names = call.arg<std::vector<std::string>>("fileNames");
  auto remove = call.arg<bool>("remove");
  // The trimmed name is the key, so "a" with and without spaces around it is the same item. Its
  // length counts bytes, not characters: against the 120 named in the message, 61 characters of
  // two bytes each make 122 and are refused.
  const std::string name(text::trim(raw_name));
  if (name.empty() || name.size() > lib::kMaxName)
    return std::unexpected(Failure::from("Use a name between 1 and 120 bytes"));
  auto changed = store->change(
      [&](lib::Library& l) { return change_item(*backend, l, kind, name, query, pane, tab_id, file_names, remove); });
  return answer(std::move(changed), [](const lib::Library& l) { return lib::to_json(l); });
}

// Makes a key from the clock, so that openings at different times get different keys. The tick of
// system_clock varies between standard libraries, hence the cast to nanoseconds: one second after
// the epoch gives "collection-1000000000".
Result<std::string> collection_key() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return fail(Error("system time is before the Unix epoch"));
  return "collection-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

Answer open_collection(Call& call) {
  auto backend = call.state<state::Backend>("backend");
  auto store = call.state<lib::Store>("store");
  auto name = call.arg<std::string>("name");
  auto pane = call.arg<state::PaneId>("paneId");
  auto tab_id = call.arg<std::string>("tabId");
  // Only the check counts, as the path itself is not used: a tab whose path cannot be found is
  // refused before the library is loaded.
  if (auto location = files::tab_path(*backend, pane, tab_id); !location)
    return std::unexpected(failure(location.error()));
  // The inner function returns a Result, so TRY can leave it early with an Error; the handler
  // itself must answer with a Failure, which is made once below.
  auto hits = [&]() -> Result<Json> {
    auto l = TRY(store->load());
    auto it = l.collections.find(name);
    if (it == l.collections.end()) return fail(Error("Collection no longer exists"));
    auto key = TRY(collection_key());
    backend->search_references.start(tab_id, key);
    Json out = Json::array();
    // Caps the list again when it is read, since a stored collection does not have to come from
    // change_item.
    const std::size_t count = std::min(it->second.size(), lib::kMaxCollection);
    for (std::size_t i = 0; i < count; ++i) {
      const router::Location location(it->second[i]);
      // One entry whose metadata cannot be read ends the whole opening with that error; no partial
      // list is returned.
      auto meta = TRY(backend->router->meta(location, {}));
      // The folder that holds the entry itself: a link is shown where it lies, not where it leads.
      auto parent = backend->router->entry_parent_location(location);
      // The index keeps references distinct within one opening: the first entry under the key
      // "collection-5" becomes "@search/collection-5/0".
      auto reference = "@search/" + key + "/" + std::to_string(i);
      // Has to come before the hit is built, because that moves both meta and reference away.
      backend->search_references.add(tab_id, key, reference, meta);
      out.push_back(search::to_json(
          search::Hit{std::move(meta), parent ? parent->text() : std::string(), std::move(reference), {}, 0, 0}));
    }
    return out;
  }();
  if (!hits) return std::unexpected(failure(hits.error()));
  return std::move(*hits);
}

}  // namespace

void register_search(Dispatcher& d) {
  d.add_async("search_stream", search_stream);
  d.add_sync("stop_search", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    // Searches are stopped by tab id here, not by the operation id that search_stream also
    // receives.
    backend->search_walks.stop(call.arg<std::string>("tabId"));
    return Json(nullptr);
  });
  d.add_async("build_search_index", build_search_index);
  d.add_async("load_library", [](Call& call) -> Answer {
    auto store = call.state<lib::Store>("store");
    return answer(store->load(), [](const lib::Library& l) { return lib::to_json(l); });
  });
  d.add_async("save_library_item", save_library_item);
  d.add_async("open_collection", open_collection);
}

}  // namespace tovrel::commands
