/*
 * Reads and sets the tags of local files through the tag store. Locations are first turned into
 * local paths, which refuses anything that is not on this computer; the store then works on those
 * paths inside blocking, and answers go back keyed by location.
 */
#include "commands/tags.hpp"

#include <nlohmann/json.hpp>

#include "commands/operations.hpp"
#include "files/targets.hpp"
#include "state/backend.hpp"
#include "tags/tags.hpp"

namespace tovrel::commands {

namespace {

constexpr std::string_view kAction = "Tags";

// Starting from Json::object() matters for an empty map: the answer is then {} and not null.
Json tag_map(const std::map<std::string, std::vector<std::string>>& by_location) {
  Json out = Json::object();
  for (const auto& [location, tags] : by_location) out[location] = tags;
  return out;
}

}  // namespace

void register_tags(Dispatcher& d) {
  d.add_async("load_tags", [](Call& call) -> Answer {
    auto router = call.state<router::VfsRouter>("backend");
    auto store = call.state<tags::Tags>("tags");
    auto path = call.arg<std::string>("path");
    // The canonical folder serves twice: as the path to load from and as the base for the
    // locations in the answer. Using the raw argument for one of them could make the two disagree.
    auto canonical = router->canonical(router::Location(path), {});
    if (!canonical) return std::unexpected(Failure::from(canonical.error().message));
    auto folder = files::local(kAction, *canonical);
    if (!folder) return std::unexpected(Failure::from(folder.error().message));
    auto by_name = blocking([&] { return store->load(*folder); });
    if (!by_name) return std::unexpected(by_name.error());
    // The store answers by item name; by_location turns the names into full locations before
    // tag_map writes them.
    return answer(files::by_location(*router, *canonical, *by_name), tag_map);
  });

  d.add_async("list_all_tags", [](Call& call) -> Answer {
    auto store = call.state<tags::Tags>("tags");
    auto counts = blocking([&] { return store->list_all(); });
    if (!counts) return std::unexpected(counts.error());
    Json out = Json::array();
    // Each tag becomes a pair, so "red" with a count of 3 is written as ["red", 3].
    for (const auto& [tag, count] : *counts) out.push_back(Json::array({tag, count}));
    return out;
  });

  // The state lock is held only while the items are looked up (inside files::entries), never across
  // the tag file's work. The answer gives each item the tags as the store keeps them.
  d.add_async("tag_items", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto store = call.state<tags::Tags>("tags");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    auto wanted = call.arg<std::vector<std::string>>("tags");
    // Tags that cannot be normalized are refused before the state is looked at or the store is
    // touched. The normalized list is used for the answer; the store receives the tags as they
    // were sent.
    auto stored = tags::normalize(wanted);
    if (!stored) return std::unexpected(Failure::from(stored.error().message));
    auto chosen = files::entries(*backend, pane, tab_id, names);
    if (!chosen) return std::unexpected(Failure::from(chosen.error().message));
    std::vector<std::string> paths;
    std::map<std::string, std::vector<std::string>> answer_map;
    // All paths are gathered before the store is called, so a single item that is not local
    // refuses the whole command with nothing tagged.
    for (const auto& entry : chosen->entries) {
      auto path = files::local(kAction, entry.path.str());
      if (!path) return std::unexpected(Failure::from(path.error().message));
      paths.push_back(std::move(*path));
      answer_map.insert_or_assign(entry.path, *stored);
    }
    auto done = blocking([&] { return store->tag_items(paths, wanted); });
    if (!done) return std::unexpected(done.error());
    return tag_map(answer_map);
  });
}

}  // namespace tovrel::commands
