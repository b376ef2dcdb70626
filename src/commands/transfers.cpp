/*
 * Runs the web view's copies and moves through files::transfers. transfer_conflicts and
 * transfer_items both go through chosen(), which turns a tab's entry names into locations,
 * connects the servers involved and settles the destination. The first command then runs the
 * preflight and keeps its result in the backend; the second can take up such a review, checks the
 * destination and starts the job. Retrying needs no selection, just the id of the earlier
 * operation.
 */
#include "commands/transfers.hpp"

#include <nlohmann/json.hpp>

#include "commands/connected.hpp"
#include "commands/operations.hpp"
#include "files/targets.hpp"
#include "files/transfers.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

namespace {

// The chosen entries' locations, their records as listed, and the canonical destination.
struct Chosen {
  std::vector<router::Location> sources;
  std::vector<vfs::FileMeta> listed;
  router::Location destination;
};

// The servers of the destination and of the chosen entries are connected first.
std::expected<Chosen, Failure> chosen(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                      const std::vector<std::string>& names, const std::string& dest_path) {
  auto& router = *backend.router;
  auto targets = files::entries(backend, pane, tab_id, names);
  if (!targets) return std::unexpected(Failure::from(targets.error()));
  Chosen out;
  // The paths are copied out before the next line moves the records away. Both lists keep the same
  // order, so sources[i] and listed[i] describe the same entry.
  for (const auto& entry : targets->entries) out.sources.emplace_back(entry.path);
  out.listed = std::move(targets->entries);
  const router::Location given(dest_path);
  std::vector<router::Location> locations{given};
  locations.insert(locations.end(), out.sources.begin(), out.sources.end());
  if (auto refusal = connect_locations(router, locations)) return std::unexpected(std::move(refusal->error()));
  // Resolved only once the connection step has passed. A failure is reported against the location
  // as given, because there is no canonical one yet.
  auto destination = files::transfers::chosen_destination(backend, given);
  if (!destination) return std::unexpected(located_failure(router, given, destination.error()));
  out.destination = std::move(*destination);
  return out;
}

}  // namespace

void register_transfers(Dispatcher& d) {
  d.add_async("transfer_conflicts", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    auto dest_path = call.arg<std::string>("destPath");
    auto operation = call.arg<state::ClipboardOp>("operation");
    auto picked = chosen(*backend, pane, tab_id, names, dest_path);
    if (!picked) return std::unexpected(std::move(picked.error()));
    auto preflight =
        files::transfers::transfer_preflight(*backend->router, picked->sources, picked->destination, operation);
    if (!preflight) return refused(preflight.error());
    // Kept before the answer goes out, so that a transfer_items call made in reply can already
    // refer to this review.
    files::transfers::keep_review(*backend, *preflight);
    return files::transfers::to_json(*preflight);
  });

  d.add_async("transfer_items", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    auto dest_path = call.arg<std::string>("destPath");
    auto operation = call.arg<state::ClipboardOp>("operation");
    auto policy = call.arg<operations::jobs::TransferPolicy>("policy");
    // The job id and the review are settled before chosen(), so a call with a bad one ends before
    // any server is connected for it.
    auto op_id = job_id(call);
    if (!op_id) return refused(op_id.error());
    auto reviewed = files::transfers::reviewed_targets(*backend, call.opt<std::string>("review"));
    if (!reviewed) return refused(reviewed.error());
    auto picked = chosen(*backend, pane, tab_id, names, dest_path);
    if (!picked) return std::unexpected(std::move(picked.error()));
    // Reads the destination's record so that a file named as the destination is refused here,
    // before a job exists.
    auto folder = backend->router->meta(picked->destination, {});
    if (!folder) return std::unexpected(located_failure(*backend->router, picked->destination, folder.error()));
    if (!folder->is_dir) return refused(Error(picked->destination.text() + " is not a folder"));
    // The policy, job id, sources, destination and review are moved into the job, so nothing after
    // this call may read them.
    auto job = files::transfers::transfer(std::move(policy), app_handle(call.app()), *backend, std::move(*op_id),
                                          std::move(picked->sources), std::move(picked->destination), operation, {},
                                          picked->listed, std::move(*reviewed));
    return answer(files::transfers::outcome_of(*backend, operation, std::move(job)));
  });

  d.add_async("retry_operation", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto id = call.arg<std::string>("id");
    // The new run gets a job id of its own; `id` names the operation whose entries are tried
    // again.
    auto op_id = job_id(call);
    if (!op_id) return refused(op_id.error());
    return answer(files::transfers::retry(app_handle(call.app()), *backend, id, std::move(*op_id)));
  });
}

}  // namespace tovrel::commands
