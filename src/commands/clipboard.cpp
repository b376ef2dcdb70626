/*
 * Turns the page's clipboard, paste, duplicate and drop commands into calls of the transfer
 * functions, and carries file lists between the window's mark and the system clipboard. A handler
 * reads its arguments, settles what can refuse the command, and then hands over the work, so a
 * refusal returns before a transfer has begun. The paste and drop commands connect the servers
 * involved before the transfer functions touch them. Each of those two transfers has a conflicts
 * command that takes the same places but no policy, review or job id, and answers with a preflight
 * record.
 */
#include "commands/clipboard.hpp"

#include <nlohmann/json.hpp>

#include "commands/connected.hpp"
#include "commands/operations.hpp"
#include "desktop/clipboard.hpp"
#include "files/clipboard.hpp"
#include "files/targets.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

namespace {

namespace transfers = files::transfers;

constexpr const char* kNativeClipboard = "Native clipboard";

// A paste reads the marked entries and writes into the paste folder: both servers connect first.
std::optional<Answer> connect_for_paste(router::VfsRouter& router, const transfers::Paste& paste) {
  // A copy, because the paste folder is appended to the sources. The folder goes last: with two
  // sources and a folder, three locations connect in that order, so a source's server that fails
  // is reported before the folder's. Without a folder only the sources connect.
  auto locations = paste.sources;
  if (paste.folder) locations.push_back(*paste.folder);
  return connect_locations(router, locations);
}

}  // namespace

// Runs after declare_catalogue. Each name here needs an asynchronous entry in the catalogue and
// may be registered once; anything else is a start-up error.
void register_clipboard(Dispatcher& d) {
  d.add_async("mark_clipboard", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto operation = call.arg<state::ClipboardOp>("operation");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    // The change comes back as a result, and the lambda gives answer the JSON form of its value.
    auto change = transfers::mark_clipboard(*backend, pane, tab_id, operation, names);
    return answer(std::move(change), [](const transfers::ClipboardChange& c) { return transfers::to_json(c); });
  });

  d.add_async("paste_conflicts", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    // Read from the same pane, tab and folder argument as in paste_clipboard, so the preflight
    // looks at the paste that would follow.
    auto paste = transfers::read_paste(*backend, pane, tab_id, call.opt<std::string>("into"));
    if (auto refusal = connect_for_paste(*backend->router, paste)) return std::move(*refusal);
    auto preflight = transfers::paste_conflicts(*backend, paste);
    return answer(std::move(preflight), [](const transfers::TransferPreflight& p) { return transfers::to_json(p); });
  });

  d.add_async("paste_clipboard", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto into = call.opt<std::string>("into");
    auto policy = call.arg<operations::jobs::TransferPolicy>("policy");
    // The job id is settled first, so a call with an unusable one is refused before any server is
    // connected.
    auto op_id = job_id(call);
    if (!op_id) return refused(op_id.error());
    // Also ahead of the connecting: a review that cannot be resolved costs no network traffic in
    // connect_for_paste. The page may leave the review out.
    auto reviewed = transfers::reviewed_targets(*backend, call.opt<std::string>("review"));
    if (!reviewed) return refused(reviewed.error());
    auto paste = transfers::read_paste(*backend, pane, tab_id, into);
    // The paste is only lent here; it must stay whole until the transfer takes it over below.
    if (auto refusal = connect_for_paste(*backend->router, paste)) return std::move(*refusal);
    // Paste, policy, job id and reviewed targets are moved into the transfer, so nothing after
    // this call may use them.
    return answer(transfers::paste_clipboard(app_handle(call.app()), *backend, std::move(paste), std::move(policy),
                                             std::move(*op_id), std::move(*reviewed)));
  });

  // Takes neither policy nor review, and has no connecting step of its own, unlike the paste.
  d.add_async("duplicate_items", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    auto op_id = job_id(call);
    if (!op_id) return refused(op_id.error());
    return answer(transfers::duplicate_items(app_handle(call.app()), *backend, pane, tab_id, names, std::move(*op_id)));
  });

  d.add_async("external_transfer", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto paths = call.arg<std::vector<std::string>>("paths");
    auto destination = call.arg<std::string>("destination");
    auto policy = call.arg<operations::jobs::TransferPolicy>("policy");
    auto op_id = job_id(call);
    if (!op_id) return refused(op_id.error());
    // The same order as in paste_clipboard: job id, review, connection, transfer.
    auto reviewed = transfers::reviewed_targets(*backend, call.opt<std::string>("review"));
    if (!reviewed) return refused(reviewed.error());
    // Dropped paths are this computer's own; only the destination may be on a server.
    const router::Location destination_at(destination);
    if (auto refusal = connect_locations(*backend->router, {destination_at})) return std::move(*refusal);
    return answer(transfers::external_transfer(app_handle(call.app()), *backend, paths, destination_at,
                                               std::move(policy), std::move(*op_id), std::move(*reviewed)));
  });

  d.add_async("external_conflicts", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto paths = call.arg<std::vector<std::string>>("paths");
    auto destination = call.arg<std::string>("destination");
    // Dropped paths are this computer's own; only the destination may be on a server.
    const router::Location destination_at(destination);
    if (auto refusal = connect_locations(*backend->router, {destination_at})) return std::move(*refusal);
    // Works on the same paths and destination as external_transfer and starts no job, which is why
    // no job id is read.
    auto preflight = transfers::external_conflicts(*backend, paths, destination_at);
    return answer(std::move(preflight), [](const transfers::TransferPreflight& p) { return transfers::to_json(p); });
  });

  // The selected local entries go to the system clipboard as a file list; a cut writes what a copy
  // writes, since other applications know no cut.
  d.add_async("export_native_clipboard", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto clipboard = call.state<desktop::Clipboard>("clipboard");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    (void)call.arg<state::ClipboardOp>("operation");  // read for its check only: the list is the same
    auto targets = files::entries(*backend, pane, tab_id, names);
    if (!targets) return refused(targets.error());
    std::vector<std::string> native;
    // All paths are gathered before the clipboard is touched. If the second of three entries is on
    // a server, the command is refused, the first path is dropped and the system clipboard keeps
    // what it held.
    for (const auto& entry : targets->entries) {
      auto path = files::local(kNativeClipboard, entry.path.str());
      if (!path) return refused(path.error());
      native.push_back(std::move(*path));
    }
    // The path list is captured by reference, which holds because the result is awaited here. An
    // error from blocking is already a failure record and is passed on without refused.
    auto written = blocking([&] { return clipboard->export_files(native); });
    if (!written) return std::unexpected(std::move(written).error());
    return Json(nullptr);
  });

  // A file list another application left on the system clipboard becomes the window's copy mark; null
  // when there is none (or it is still this window's own).
  d.add_async("import_native_clipboard", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto clipboard = call.state<desktop::Clipboard>("clipboard");
    auto read = blocking([&] { return clipboard->import_files(); });
    if (!read) return std::unexpected(std::move(read).error());
    // Two layers: the outer one says whether the clipboard could be read, the inner one whether it
    // held a list to import. Only the first is a failure.
    if (!*read) return Json(nullptr);
    // A refusal here returns before mark_copied, so the window's mark is not replaced.
    auto sources = transfers::native_sources(*backend, **read);
    if (!sources) return refused(sources.error());
    std::vector<std::string> marked;
    marked.reserve(sources->size());
    // The mark is set from texts, so the checked locations are written back as text in the order
    // they were found.
    for (const auto& source : *sources) marked.push_back(source.text());
    auto change = transfers::mark_copied(*backend, std::move(marked));
    return answer(std::move(change), [](const transfers::ClipboardChange& c) { return transfers::to_json(c); });
  });
}

}  // namespace tovrel::commands
