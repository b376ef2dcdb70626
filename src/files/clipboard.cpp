/*
 * Carries pastes, duplicates and drops from their inputs to a call of `transfer`, and turns the
 * finished job into an outcome. A paste runs in two steps: `read_paste` takes a snapshot of the
 * mark and the folder, then `paste_conflicts` or `paste_clipboard` works from that snapshot. The
 * state lock is released before a transfer starts, so the mark can change while one runs;
 * `paste_clipboard` therefore compares it with its snapshot before shrinking it. Drops pass
 * through `native_sources` both for the conflict check and for the transfer, so both follow the
 * same path rules.
 */
#include "files/clipboard.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <utility>

#include "files/targets.hpp"
#include "router/location.hpp"

namespace tovrel::files::transfers {

namespace jobs = operations::jobs;

namespace {

std::unexpected<Error> refused(const Error& e) { return fail(e); }

// Replaces the mark (none clears it) and raises the revision, under the app state's lock.
Result<ClipboardChange> set_mark(state::Backend& backend, std::optional<state::ClipboardContent> mark) {
  // The guard lives until the return, so the revision, mark and undo label in the answer belong to
  // the same moment. Without an app state, TRY leaves before anything has changed.
  auto slot = backend.state.lock();
  auto* app = TRY(state::initialized(*slot));
  app->clipboard = std::move(mark);
  ++app->revision;
  return ClipboardChange{app->revision, app->clipboard, app->undo_label};
}

// A copy of the mark; absent without an app state or a mark.
std::optional<state::ClipboardContent> current_mark(state::Backend& backend) {
  auto slot = backend.state.lock();
  if (!*slot) return std::nullopt;
  return (*slot)->clipboard;
}

}  // namespace

Json to_json(const ClipboardChange& c) {
  Json out = Json::object();
  out["revision"] = c.revision;
  // An absent mark or undo label is written as null, so the keys are present in every answer.
  out["clipboard"] = c.clipboard ? state::to_json(*c.clipboard) : Json(nullptr);
  out["undo_label"] = c.undo_label ? Json(*c.undo_label) : Json(nullptr);
  return out;
}

// ---- the clipboard mark ------------------------------------------------------------------------------

Result<ClipboardChange> mark_clipboard(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                       state::ClipboardOp operation, const std::vector<std::string>& names) {
  auto targets = TRY(entries(backend, pane, tab_id, names));
  std::vector<std::string> paths;
  for (auto& entry : targets.entries) paths.push_back(std::move(entry.path));
  // A cut takes the originals away, so each entry's own location must be writable. The loop ends
  // before `set_mark` is reached: one read-only entry refuses the whole cut.
  if (operation == state::ClipboardOp::cut) {
    for (const auto& path : paths)
      if (!backend.router->capabilities(router::Location(path)).write) return fail(Error(kLocationReadOnly));
  }
  // Clearing goes through `set_mark` too, so the revision rises even when there was no mark to
  // clear.
  if (paths.empty()) return set_mark(backend, std::nullopt);
  return set_mark(backend, state::ClipboardContent{operation, std::move(paths)});
}

// Stores the list as given: nothing here looks at the entries, and a missing one shows only once a
// paste works with it.
Result<ClipboardChange> mark_copied(state::Backend& backend, std::vector<std::string> locations) {
  return set_mark(backend, state::ClipboardContent{state::ClipboardOp::copy, std::move(locations)});
}

namespace {

Result<router::Location> paste_folder(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                      const std::optional<std::string>& into) {
  if (!into) return tab_location(backend, pane, tab_id);
  auto targets = TRY(entries(backend, pane, tab_id, {*into}));
  // One name was asked for, so the front entry is the one `into` names. This relies on `entries`
  // failing, not answering an empty list, when it does not find the name.
  const auto& folder = targets.entries.front();
  if (!folder.is_dir) return fail(Error(folder.name + " is not a folder"));
  return router::Location(folder.path);
}

}  // namespace

Paste read_paste(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                 const std::optional<std::string>& into) {
  // The folder is stored as a Result without being checked, so reading a paste cannot fail by
  // itself; the error comes out of `paste_conflicts` or `paste_clipboard`. `current_mark` has
  // released the state lock by the time the folder is looked up.
  Paste paste{current_mark(backend), {}, paste_folder(backend, pane, tab_id, into)};
  if (paste.mark)
    for (const auto& path : paste.mark->paths) paste.sources.emplace_back(path);
  return paste;
}

Result<TransferPreflight> paste_conflicts(state::Backend& backend, const Paste& paste) {
  // The inner TRY passes on the folder error that `read_paste` stored, the outer one a destination
  // that is not accepted. Both come before the look at the mark, so even an answer without a mark
  // names a valid destination.
  auto destination = TRY(chosen_destination(backend, TRY(paste.folder)));
  if (!paste.mark) return TransferPreflight{destination.text(), {}, {}, std::nullopt};
  auto preflight = TRY(transfer_preflight(*backend.router, paste.sources, destination, paste.mark->operation));
  keep_review(backend, preflight);
  return preflight;
}

Result<Outcome> paste_clipboard(operations::AppHandle app, state::Backend& backend, Paste paste,
                                jobs::TransferPolicy policy, std::string op_id,
                                std::optional<std::vector<vfs::FileMeta>> reviewed) {
  if (!paste.folder) return refused(paste.folder.error());
  auto destination = chosen_destination(backend, *paste.folder);
  if (!destination) return refused(destination.error());
  // A reference into the by-value `paste`, used until the end of the function. The transfer below
  // may move `paste.sources` away, but `paste.mark` must stay whole for the comparison afterwards.
  const auto& pasted = paste.mark;
  if (!pasted) return refused(Error(kNothingToPaste));

  auto job = transfer(std::move(policy), std::move(app), backend, std::move(op_id), std::move(paste.sources),
                      std::move(*destination), pasted->operation, {}, {}, std::move(reviewed));
  // A job that fails as a whole leaves here, so the mark stays and the same paste can be tried
  // again.
  if (!job) return refused(job.error());

  if (pasted->operation == state::ClipboardOp::cut) {
    // Only the very mark that was pasted shrinks: one set meanwhile stays as the user made it.
    auto slot = backend.state.lock();
    auto model = state::initialized(*slot);
    if (!model) return refused(model.error());
    if ((*model)->clipboard == pasted) {
      // The mark keeps what is still to be moved: after a cut of a, b and c with c pending, it
      // becomes a cut of c alone, and the next paste takes up only c. The pending list is copied,
      // not moved, because `outcome_of` still receives the complete job.
      if (job->pending.empty())
        (*model)->clipboard.reset();
      else
        (*model)->clipboard = state::ClipboardContent{state::ClipboardOp::cut, job->pending};
      // Raised only when the mark really changed. The guard ends with the enclosing block, before
      // `outcome_of` gets the backend.
      ++(*model)->revision;
    }
  }
  return outcome_of(backend, pasted->operation, std::move(job));
}

// ---- duplicate ---------------------------------------------------------------------------------------

namespace {

// The entries to duplicate, each once, after the checks that keep a duplicate where it belongs.
Result<std::pair<router::Location, std::vector<router::Location>>> duplicate_sources(
    state::Backend& backend, state::PaneId pane, const std::string& tab_id, const std::vector<std::string>& names) {
  auto& router = *backend.router;
  auto targets = TRY(entries(backend, pane, tab_id, names));
  const router::Location& folder = targets.folder;
  if (!router.capabilities(folder).write) return fail(Error(kLocationReadOnly));
  if (targets.entries.empty()) return fail(Error(kSelectToDuplicate));
  std::vector<router::Location> sources;
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : targets.entries) {
    // A name given twice yields one source, otherwise keep_both would make two copies of the same
    // entry.
    if (!seen.insert(entry.path).second) continue;
    router::Location at(entry.path.str());
    auto parent = router.entry_parent_location(at);
    // The copies land in the tab's folder, so an entry with another parent would not be duplicated
    // beside itself. An entry without a parent is refused as well.
    if (!parent || parent->text() != folder.text()) return fail(Error(kOpenContainingFolder));
    sources.push_back(std::move(at));
  }
  // One test of the folder covers all sources, since each was just shown to lie directly in it.
  for (const auto& place : router.places({}))
    if (place.kind == "trash" && router.is_within(folder, router::Location(place.path)))
      return fail(Error(kRestoreBeforeDuplicate));
  return std::pair{folder, std::move(sources)};
}

}  // namespace

Result<Outcome> duplicate_items(operations::AppHandle app, state::Backend& backend, state::PaneId pane,
                                const std::string& tab_id, const std::vector<std::string>& names, std::string op_id) {
  auto chosen = duplicate_sources(backend, pane, tab_id, names);
  if (!chosen) return refused(chosen.error());
  auto& [folder, sources] = *chosen;
  // Source and destination folder are the same here, so every name is already taken; keep_both
  // gives the copies free names instead of replacing or skipping.
  auto job = transfer(jobs::ConflictPolicy::keep_both, std::move(app), backend, std::move(op_id), std::move(sources),
                      std::move(folder), state::ClipboardOp::copy);
  return outcome_of(backend, state::ClipboardOp::copy, std::move(job));
}

// ---- files from other applications -------------------------------------------------------------------

Result<std::vector<router::Location>> native_sources(state::Backend& backend, const std::vector<std::string>& paths) {
  // Counts the raw list before repeats are dropped and before any path is looked up: 10000 entries
  // pass, 10001 are refused even if they all name one file.
  if (paths.size() > kDropLimit) return fail(Error(kTooManyDropped));
  auto& router = *backend.router;
  std::vector<router::Location> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : paths) {
    auto native = TRY(local(kNativeExchange, entry));
    // Only absolute paths: a relative one would name whatever lies below this process's own folder.
    if (!native.starts_with('/')) return fail(not_local(kNativeExchange));
    const auto location = router::Location::local(native);
    std::optional<router::Location> validated;
    // If /link points to /data, then /link/a becomes /data/a, and this holds even when a is itself
    // a link. Making the whole path canonical would copy the target under the target's name.
    if (auto parent = router.entry_parent_location(location)) {
      // Only the folder is made canonical: a dropped link stays the link.
      auto folder = TRY(router.canonical(*parent, {}));
      validated = TRY(router.join(folder, TRY(router.file_name(location))));
    } else {
      // A location without a parent, such as the root, has no last name to keep apart, so it is
      // made canonical as a whole.
      validated = TRY(router.canonical(location, {}));
    }
    // The metadata itself is not used; the call makes a missing or unreadable entry fail the list
    // before any transfer starts.
    TRY(router.meta(*validated, {}));
    // Compared after the folder is canonical, so two spellings of one entry count once and the
    // first keeps its place.
    if (seen.insert(validated->text()).second) out.push_back(std::move(*validated));
  }
  return out;
}

Result<TransferPreflight> external_conflicts(state::Backend& backend, const std::vector<std::string>& paths,
                                             const router::Location& destination) {
  auto sources = TRY(native_sources(backend, paths));
  auto folder = TRY(chosen_destination(backend, destination));
  auto preflight = TRY(transfer_preflight(*backend.router, sources, folder, state::ClipboardOp::copy));
  keep_review(backend, preflight);
  return preflight;
}

Result<Outcome> external_transfer(operations::AppHandle app, state::Backend& backend,
                                  const std::vector<std::string>& paths, const router::Location& destination,
                                  jobs::TransferPolicy policy, std::string op_id,
                                  std::optional<std::vector<vfs::FileMeta>> reviewed) {
  // The paths are resolved again instead of being taken over from `external_conflicts`, as files
  // may have changed since then; what was reviewed arrives separately in `reviewed`.
  auto sources = native_sources(backend, paths);
  if (!sources) return refused(sources.error());
  auto folder = chosen_destination(backend, destination);
  if (!folder) return refused(folder.error());
  auto job = transfer(std::move(policy), std::move(app), backend, std::move(op_id), std::move(*sources),
                      std::move(*folder), state::ClipboardOp::copy, {}, {}, std::move(reviewed));
  return outcome_of(backend, state::ClipboardOp::copy, std::move(job));
}

}  // namespace tovrel::files::transfers
