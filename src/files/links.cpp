/*
 * Makes links as a task driven by operations::run, and sets one entry's permission bits directly
 * while holding a turn. For links, plan() resolves the entries, step() makes one link and notes
 * its name and location, and finish() turns the locations into undo entries. make_links() then
 * builds the outcome from the names and the run's scope and errors. plan() has to come first,
 * since step() indexes the targets it stored.
 */
#include "files/links.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "files/targets.hpp"
#include "files/trash.hpp"
#include "operations/task.hpp"
#include "operations/undo.hpp"

namespace tovrel::files {

namespace {

std::unexpected<Error> refused(const char* message) { return fail(Error(message)); }

}  // namespace

namespace {

// One link next to each chosen entry. The links are recorded for undo only when every entry was tried.
class MakeLinks final : public operations::Task {
 public:
  MakeLinks(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
            const std::vector<std::string>& names)
      : backend_(backend), pane_(pane), tab_id_(tab_id), names_(once_each(names)) {}

  Result<operations::Plan> plan(operations::Context&) override {
    targets_ = TRY(entries(backend_, pane_, tab_id_, names_));
    if (!backend_.router->capabilities(targets_.folder).write) return fail(Error(kReadOnly));
    operations::Plan plan;
    plan.undo_label = kCreateLinks;
    // The size is 0 because making a link copies no content.
    for (const auto& entry : targets_.entries) plan.items.push_back({entry.name, 0});
    return plan;
  }

  Result<operations::ItemResult> step(std::size_t index, const operations::Item&,
                                      operations::Context& context) override {
    auto& router = *backend_.router;
    const auto& entry = targets_.entries[index];
    // The link goes beside the entry as the tab shows it, also when the entry is itself a link.
    auto folder = router.entry_parent_location(router::Location(entry.path.str()));
    if (!folder) return fail(Error(kCannotLinkRoot));
    // The name is looked up in each step rather than in plan(), so that links made by earlier
    // steps already exist when it is chosen.
    auto name = TRY(router.free_name(*folder, "Link to " + entry.name, {}));
    auto link = TRY(router.join(*folder, name));
    // Only this failure counts against the single entry. The returns and TRYs above hand their
    // error to the run instead.
    if (auto done = router.symlink_listed(entry, link, {}); !done) {
      context.error(done.error().message);
      return operations::ItemResult::failed;
    }
    made_names.push_back(std::move(name));
    // The scope takes its copy before `link` is moved away on the next line; swapped, it would
    // receive a moved-from location.
    context.scope().locations.push_back(link);
    links_.push_back(std::move(link));
    return operations::ItemResult::processed;
  }

  void finish(operations::Ending ending, operations::Context& context) override {
    // An entry that failed was still tried: with three entries and one failure, the run can
    // complete and two links get undo entries.
    if (ending != operations::Ending::completed) return;
    for (auto& entry : operations::UndoOp::created(*backend_.router, links_).entries) context.undo(std::move(entry));
  }

  std::vector<std::string> made_names;

 private:
  state::Backend& backend_;
  state::PaneId pane_;
  // A reference, so the caller's string must outlive the task; in make_links() the task is a local
  // and does not.
  const std::string& tab_id_;
  std::vector<std::string> names_;  // each chosen item once: one link each
  Targets targets_;
  std::vector<router::Location> links_;
};

}  // namespace

Result<Outcome> make_links(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                           const std::vector<std::string>& names, operations::AppHandle app) {
  MakeLinks task(backend, pane, tab_id, names);
  operations::RunOptions options;
  options.app = std::move(app);
  options.label = operations::batch_label("Linking", names, "items");
  auto summary = operations::run(backend.operations, task, std::move(options));
  // A cancelled run is answered as an error too, unlike in CreatedBatch::finish(), which lets a
  // cancellation through to the outcome.
  if (summary.error) return fail(*summary.error);
  return outcome(backend, std::move(summary.scope), std::move(task.made_names), std::move(summary.errors));
}

Result<Outcome> set_permissions(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                const std::string& name, std::uint32_t mode, operations::AppHandle app) {
  // The guard is used only for its lifetime: it lives until the return, so the entry is resolved,
  // changed and refreshed in one turn.
  auto guard = operations::take_turn(std::move(app), backend.operations, "Changing permissions of “" + name + "”");
  if (!guard) return fail(Error::cancelled());
  auto targets = entries(backend, pane, tab_id, {name});
  if (!targets) return fail(targets.error());
  const auto& entry = targets->entries.front();

  auto& router = *backend.router;
  const router::Location at(entry.path.str());
  if (!router.capabilities(at).permissions) return refused(kNoPermissionEditing);
  if (auto done = router.set_mode_listed(entry, mode, {}); !done) return fail(done.error());

  operations::RefreshScope scope;
  scope.locations = {at};
  return outcome(backend, std::move(scope), {name}, {});
}

}  // namespace tovrel::files
