#pragma once
// Describing items: the facts of the properties dialog, and the sizes of whole trees (the chosen entries
// of a tab, or one folder by its location).
//
// None of them changes anything or takes the mutation lock. The two measuring features register their
// operation id for as long as they walk, so that cancelling that id stops the walk.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "state/app_state.hpp"
#include "state/backend.hpp"
#include "vfs/records.hpp"

namespace tovrel::files {

// The "location" of several items that share no parent folder.
inline constexpr const char* kMultipleLocations = "Multiple locations";

// What the properties dialog shows: one item in full, or a summary of several.
struct Properties {
  bool can_edit_permissions = false;
  std::size_t count = 0;
  std::string name;
  std::string mime;
  bool is_dir = false;
  std::string location;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
  std::optional<std::uint32_t> mode;
  std::optional<std::int64_t> accessed;
  std::optional<std::int64_t> created;
  std::optional<std::string> owner;
  std::optional<std::string> group;
  std::optional<std::string> link_target;

  bool operator==(const Properties&) const = default;
};
Json to_json(const Properties& p);

// The properties of the chosen entries of a tab; with no names, of the tab's folder itself. One item is
// read again from its back end (its stat; for the folder also its metadata and parent) and any failure
// there is the command's; several items are summed from the listing alone.
Result<Properties> properties(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                              const std::vector<std::string>& names);

// The summed tree sizes of the chosen entries (with no names, of the tab's folder), walked one after
// another while `op_id` is registered, each once however often it is named. A cancelled walk still
// answers what it counted, marked partial.
Result<vfs::TreeSize> measure(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                              const std::vector<std::string>& names, const std::string& op_id);

// The tree size of the folder at `location`, walked while `op_id` is registered; "cancelled" when that
// operation was cancelled.
Result<vfs::TreeSize> folder_size(state::Backend& backend, const std::string& location, const std::string& op_id);

}  // namespace tovrel::files
