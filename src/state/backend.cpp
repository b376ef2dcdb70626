/*
 * Connects the operations' undo label to the window model and makes tabs numbered by an atomic
 * counter.
 */
#include "state/backend.hpp"

namespace tovrel::state {

Backend::Backend(std::shared_ptr<router::VfsRouter> router) : router(std::move(router)) {
  operations.on_undo_label([this](std::optional<std::string> label) { set_undo_label(std::move(label)); });
}

TabState Backend::make_tab(const router::Location& path, std::vector<vfs::FileMeta> files) {
  TabState tab;
  tab.id = "tab-" + std::to_string(tab_counter.fetch_add(1));
  tab.set_listing(*router, path, std::move(files));
  return tab;
}

void Backend::set_undo_label(std::optional<std::string> label) {
  auto slot = state.lock();
  if (!*slot) return;
  (*slot)->undo_label = std::move(label);
  // Raised under the same lock as the label, so no reader sees the new label with the old
  // revision.
  ++(*slot)->revision;
}

}  // namespace tovrel::state
