#include "commands/links.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "commands/files.hpp"
#include "commands/targets.hpp"
#include "core/fifo_lock.hpp"
#include "navigation/refresh.hpp"
#include "state/undo.hpp"

namespace tovrel::commands {

namespace files {

namespace {

std::unexpected<Failure> failed(const Error& e) { return std::unexpected(Failure::from(e)); }
std::unexpected<Failure> refused(const char* message) { return std::unexpected(Failure::from(message)); }

}  // namespace

std::expected<Outcome, Failure> make_links(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                           const std::vector<std::string>& names) {
  auto guard = mutation_lock(backend);
  auto targets = entries(backend, pane, tab_id, names);
  if (!targets) return failed(targets.error());

  auto& router = *backend.router;
  if (!router.capabilities(targets->location).write) return refused(kReadOnly);

  std::vector<std::string> made_names;
  std::vector<std::string> links;
  std::vector<std::string> errors;
  for (const auto& entry : targets->entries) {
    auto folder = router.parent(entry.path, {});
    if (!folder) return failed(folder.error());
    if (!*folder) return refused(kCannotLinkRoot);
    auto name = router.free_name(**folder, "Link to " + entry.name, {});
    if (!name) return failed(name.error());
    auto link = router.join(**folder, *name);
    if (!link) return failed(link.error());
    if (auto done = router.symlink(entry.path, *link, {}); !done) {
      errors.push_back(done.error().message);
      continue;
    }
    made_names.push_back(std::move(*name));
    links.push_back(std::move(*link));
  }

  if (!links.empty()) backend.record_undo(kCreateLinks, operations::UndoOp::created(router, links));

  navigation::RefreshScope scope;
  scope.paths = std::move(links);
  return outcome(backend, std::move(scope), std::move(made_names), std::move(errors));
}

std::expected<Outcome, Failure> set_permissions(state::Backend& backend, state::PaneId pane,
                                                const std::string& tab_id, const std::string& name,
                                                std::uint32_t mode) {
  auto guard = mutation_lock(backend);
  auto targets = entries(backend, pane, tab_id, {name});
  if (!targets) return failed(targets.error());
  const auto& entry = targets->entries.front();

  auto& router = *backend.router;
  if (!router.capabilities(entry.path).permissions) return refused(kNoPermissionEditing);
  if (auto done = router.set_mode(entry.path, mode, {}); !done) return failed(done.error());

  navigation::RefreshScope scope;
  scope.paths = {entry.path};
  return outcome(backend, std::move(scope), {name}, {});
}

}  // namespace files

void register_links(Dispatcher& d) {
  d.add_async("make_links", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    return answer(files::make_links(*backend, pane, tab_id, names));
  });

  d.add_async("set_permissions", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto name = call.arg<std::string>("fileName");
    auto mode = call.arg<std::uint32_t>("mode");
    return answer(files::set_permissions(*backend, pane, tab_id, name, mode));
  });
}

}  // namespace tovrel::commands
