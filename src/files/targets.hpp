#pragma once
// What the file commands act on: the folder of a tab, the entries chosen in its listing (search hits
// included), the native path of a local location, and the count text of their labels.
//
// Lock order: the mutation lock (taken by the caller), then the backend state's lock (held only to copy
// the tab's folder and entries, never while the router works), then the search references.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "router/vfs_router.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"
#include "vfs/records.hpp"

namespace tovrel::files {

// A chosen name that begins with this stands for a search hit of the tab.
inline constexpr std::string_view kSearchPrefix = "@search/";
inline constexpr std::string_view kSearchExpired = "search result expired; search again";
inline constexpr std::string_view kSearchChanged = "search result changed; search again";

// The folder of a tab and the entries chosen in it, one per requested name in the request's order.
struct Targets {
  router::Location folder;  // as the tab keeps it
  std::string location;     // its text, for messages and answers
  std::vector<vfs::FileMeta> entries;
};

// The tab's current folder. Errors: "state not initialized", "no tab {id}" (also when only the other
// pane holds it).
Result<std::string> tab_path(state::Backend& backend, state::PaneId pane, std::string_view tab_id);
// The same as the tab keeps it, parsed.
Result<router::Location> tab_location(state::Backend& backend, state::PaneId pane, std::string_view tab_id);

// The tab's folder and the entries named by `names`: a name of the listing gives its entry (the last of
// equal names), a search reference gives the hit's current entry. Errors: those of `tab_path`, the two
// search sentences, and "{name} is not in {folder}" for the first name that found nothing. Blocks while
// it reads a search hit's metadata.
Result<Targets> entries(state::Backend& backend, state::PaneId pane, std::string_view tab_id,
                        const std::vector<std::string>& names);

// The names without their repetitions, each where it first came: for the commands that act on every
// chosen item once, however often the request names it.
std::vector<std::string> once_each(const std::vector<std::string>& names);

// The entry now at a search hit's path, when it is still the item the search recorded; otherwise
// "search result changed; search again".
Result<vfs::FileMeta> fresh_hit(router::VfsRouter& router, const vfs::FileMeta& recorded);
// Whether `fresh` is still the item the search recorded as `recorded`.
bool same_hit(const vfs::FileMeta& recorded, const vfs::FileMeta& fresh);

// The native path of a local location; otherwise "{action} is only possible for files on this computer,
// not on remote hosts yet". No input or output.
Result<std::string> local(std::string_view action, std::string_view location);
Result<std::string> local(std::string_view action, const router::Location& location);
// That refusal on its own.
Error not_local(std::string_view action);

// The name between curved quotation marks, as messages quote it.
std::string in_quotes(std::string_view name);

// "1 item", else "{count} items".
std::string items(std::size_t count);

// The values of a map by item name, keyed by the item's location in `folder` (ordered by location text).
// The first name that cannot be joined with the folder fails with the join's message.
template <class V>
Result<std::map<std::string, V>> by_location(router::VfsRouter& router, const router::Location& folder,
                                             const std::map<std::string, V>& by_name) {
  std::map<std::string, V> out;
  for (const auto& [name, value] : by_name) {
    auto location = router.join(folder, name);
    if (!location) return fail(std::move(location).error());
    out.insert_or_assign(location->text(), value);
  }
  return out;
}

}  // namespace tovrel::files
