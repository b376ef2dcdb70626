#include "commands/files.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <stop_token>
#include <utility>

#include "commands/targets.hpp"
#include "core/fifo_lock.hpp"
#include "navigation/refresh.hpp"
#include "state/undo.hpp"

namespace tovrel::commands {

namespace files {

namespace {

std::unexpected<Failure> failed(const Error& e) { return std::unexpected(Failure::from(e)); }

std::vector<std::string> paths_of(const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

}  // namespace

std::expected<Outcome, Failure> delete_items(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                             const std::vector<std::string>& names) {
  auto guard = mutation_lock(backend);
  auto targets = entries(backend, pane, tab_id, names);
  if (!targets) return failed(targets.error());

  auto& router = *backend.router;
  std::vector<std::string> errors;
  for (const auto& entry : targets->entries) {
    if (!router.capabilities(entry.path).write) return std::unexpected(Failure::from(kReadOnly));
    if (auto done = router.delete_item(entry.path, entry.is_dir, {}); !done) errors.push_back(done.error().message);
  }

  navigation::RefreshScope scope;
  scope.paths = paths_of(targets->entries);
  return outcome(backend, std::move(scope), {}, std::move(errors));
}

std::expected<Outcome, Failure> trash_items(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                            const std::vector<std::string>& names) {
  auto guard = mutation_lock(backend);
  auto targets = entries(backend, pane, tab_id, names);
  if (!targets) return failed(targets.error());
  return trash_found(backend, paths_of(targets->entries));
}

std::expected<Outcome, Failure> trash_paths(state::Backend& backend, const std::vector<std::string>& paths) {
  auto guard = mutation_lock(backend);
  return trash_found(backend, paths);
}

std::expected<Outcome, Failure> trash_found(state::Backend& backend, const std::vector<std::string>& locations) {
  auto& router = *backend.router;

  std::string label;
  if (locations.size() == 1) {
    auto name = router.file_name(locations.front());
    if (!name) return failed(name.error());
    label = "Move “" + *name + "” to Trash";
  } else {
    label = "Move " + std::to_string(locations.size()) + " items to Trash";
  }

  std::vector<std::string> errors;
  std::vector<vfs::TrashReceipt> receipts;
  bool has_trash = true;
  for (const auto& location : locations)
    if (!router.capabilities(location).trash) has_trash = false;

  if (!has_trash) {
    errors.emplace_back(kNoTrash);
  } else if (!locations.empty()) {
    if (router.capabilities(locations.front()).restore_trash) {
      auto [moved, failures] = router.trash_recorded_batch(locations, {});
      receipts = std::move(moved);
      for (auto& f : failures) errors.push_back(std::move(f.message));
    } else if (auto done = router.trash(locations, {}); !done) {
      errors.push_back(done.error().message);
    }
  }

  operations::UndoOp op;
  op.entries.reserve(receipts.size());
  for (auto& receipt : receipts) {
    operations::UndoEntry entry;
    entry.steps.push_back(operations::UndoStep{operations::UndoStep::Trashed{std::move(receipt)}});
    op.entries.push_back(std::move(entry));
  }
  backend.record_undo(std::move(label), std::move(op));

  navigation::RefreshScope scope;
  scope.paths = locations;
  scope.include_trash = true;
  return outcome(backend, std::move(scope), {}, std::move(errors));
}

std::expected<Outcome, Failure> restore_items(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                              const std::vector<std::string>& names) {
  auto guard = mutation_lock(backend);
  auto targets = entries(backend, pane, tab_id, names);
  if (!targets) return failed(targets.error());
  if (auto done = backend.router->restore_entries(paths_of(targets->entries), {}); !done) return failed(done.error());

  navigation::RefreshScope scope;
  scope.include_trash = true;
  scope.all_local = true;
  return outcome(backend, std::move(scope), {}, {});
}

std::expected<state::AppUpdate, Failure> empty_trash(state::Backend& backend) {
  auto guard = mutation_lock(backend);
  if (auto done = backend.router->empty_trash({}); !done) return failed(done.error());

  navigation::RefreshScope scope;
  scope.include_trash = true;
  return navigation::refresh_affected(backend, std::move(scope));
}

}  // namespace files

void register_files(Dispatcher& d) {
  d.add_async("delete_items", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    return answer(files::delete_items(*backend, pane, tab_id, names));
  });

  d.add_async("trash_items", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    return answer(files::trash_items(*backend, pane, tab_id, names));
  });

  d.add_async("trash_paths", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto paths = call.arg<std::vector<std::string>>("paths");
    return answer(files::trash_paths(*backend, paths));
  });

  d.add_async("restore_items", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    return answer(files::restore_items(*backend, pane, tab_id, names));
  });

  d.add_async("empty_trash", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto update = files::empty_trash(*backend);
    if (!update) return std::unexpected(std::move(update).error());
    return state::to_json(*update);
  });
}

}  // namespace tovrel::commands
