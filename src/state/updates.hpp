#pragma once
// What a command that changed tabs answers: whole changed tabs, or per-tab deltas of a listing.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "state/app_state.hpp"
#include "vfs/records.hpp"

namespace tovrel::state {

struct TabDelta {
  TabState tab;                         // the tab after the change; always sent without its files
  std::uint64_t base_revision = 0;      // the tab's revision before the change, which the delta applies to
  std::vector<vfs::FileMeta> upserted;  // entries new or changed since that revision
  std::vector<std::string> removed;     // paths of the entries that left the listing

  struct Change {
    std::vector<vfs::FileMeta> upserted;
    std::vector<std::string> removed;
  };
  // The change from one listing of a folder to the next: the new entries, in their new order, that are
  // absent from the old listing or differ from their old entry in any field (the unsent identity too),
  // and the paths, in old order, of old entries absent from the new listing. Nothing when the change
  // counts more entries than half the new listing (rounded down): the whole tab is to be sent then.
  static std::optional<Change> between(const std::vector<vfs::FileMeta>& old_files,
                                       const std::vector<vfs::FileMeta>& new_files);
};

struct AppUpdate {
  std::uint64_t revision = 0;
  std::vector<TabState> tabs;
  std::vector<TabDelta> deltas;
  std::optional<ClipboardContent> clipboard;
  std::optional<std::string> undo_label;

  // The given tabs and deltas with the revision, clipboard mark and undo label of the app state.
  static AppUpdate with_deltas(const AppState& state, std::vector<TabState> tabs, std::vector<TabDelta> deltas);
};

Json to_json(const TabDelta& d);
Json to_json(const AppUpdate& u);

}  // namespace tovrel::state
