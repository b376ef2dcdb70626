/*
 * Makes folders, nested folder paths and files in a tab's folder, and lists the templates a new
 * file can start from. Each creating function first takes a turn and keeps its guard until it
 * returns, so checks, changes and the undo record all fall within one turn. It then resolves the
 * writable folder, joins the names to it and creates, and ends in `created`, which records the
 * undo step and builds the answer. An error before that point returns without recording an undo
 * step.
 */
#include "files/create.hpp"

#include <cerrno>
#include <nlohmann/json.hpp>

#include <stop_token>
#include <utility>

#include "core/text.hpp"
#include "files/targets.hpp"
#include "files/trash.hpp"
#include "operations/undo.hpp"

namespace tovrel::files {

namespace {

std::unexpected<Error> refused(std::string message) { return fail(Error(std::move(message))); }

// The tab's folder, when it may be written to.
Result<router::Location> writable_folder(state::Backend& backend, state::PaneId pane, const std::string& tab_id) {
  auto folder = tab_location(backend, pane, tab_id);
  if (!folder) return fail(folder.error());
  if (!backend.router->capabilities(*folder).write) return refused(kReadOnly);
  return std::move(*folder);
}

// Records taking back a new item (only where its location has a trash) and answers the refreshed tabs.
Result<Outcome> created(state::Backend& backend, std::string label, const router::Location& location,
                        std::vector<router::Location> changed, std::string name) {
  // `location` is what undo takes back, while `changed` only says what to refresh. The two differ
  // for a folder path, where undo may start below the first segment.
  backend.operations.record_undo(std::move(label), operations::UndoOp::created(*backend.router, {location}));
  operations::RefreshScope scope;
  scope.locations = std::move(changed);
  return outcome(backend, std::move(scope), {std::move(name)}, {});
}

std::string joined(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

}  // namespace

Json to_json(const FolderPathOutcome& o) {
  Json out = Json::object();
  out["outcome"] = files::to_json(o.outcome);
  // Null for a path of a single segment, which has no new parent folder to name.
  out["folder"] = o.folder ? Json(*o.folder) : Json(nullptr);
  out["name"] = o.name;
  return out;
}

// Splits at slashes, trims each piece and drops the empty ones: " a // b/" gives the pieces "a",
// "", "b" and "", and so the segments a and b. A path of slashes and blanks alone gives an empty
// list, which the caller has to handle.
std::vector<std::string> folder_path_segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    auto slash = path.find('/', at);
    auto piece = text::trim(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (!piece.empty()) out.emplace_back(piece);
    // Tested after the piece is stored, so the text behind the last slash is not lost.
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

Result<Outcome> create_directory(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                 const std::string& name, operations::AppHandle app) {
  // The guard has to stay a named variable: a temporary would end the turn before the folder is
  // made. A turn that is not granted is answered as cancelled, with nothing touched.
  auto guard = operations::take_turn(std::move(app), backend.operations, "Creating " + in_quotes(name));
  if (!guard) return fail(Error::cancelled());
  auto folder = writable_folder(backend, pane, tab_id);
  if (!folder) return std::unexpected(std::move(folder).error());
  auto& router = *backend.router;
  auto location = router.join(*folder, name);
  if (!location) return fail(location.error());
  // No lookup comes first; whether the name is free is left to the creation itself, so nothing can
  // slip in between a check and the change.
  if (auto done = router.create_dir(*location, {}); !done) return fail(done.error());
  return created(backend, "Create folder " + in_quotes(name), *location, {*location}, name);
}

// Plans the whole path before changing anything, then removes the placeholder, then creates what
// is missing. For "a/b/c" where only a exists, `first_missing` is 1: a/b and a/b/c are made, undo
// takes back a/b, and the answer holds a/b as the folder and c as the name.
Result<FolderPathOutcome> make_folder_path(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                                           const std::string& placeholder, const std::string& path,
                                           operations::AppHandle app) {
  auto guard = operations::take_turn(std::move(app), backend.operations, "Creating " + in_quotes(path));
  if (!guard) return fail(Error::cancelled());
  auto base = writable_folder(backend, pane, tab_id);
  if (!base) return std::unexpected(std::move(base).error());
  auto& router = *backend.router;

  const auto segments = folder_path_segments(path);
  if (segments.empty()) return refused(kEnterFolderName);

  auto placeholder_location = router.join(*base, placeholder);
  if (!placeholder_location) return fail(placeholder_location.error());

  // Where each segment goes, and the first one that does not exist yet.
  std::vector<router::Location> locations;
  locations.reserve(segments.size());
  std::optional<std::size_t> first_missing;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    auto location = router.join(i == 0 ? *base : locations.back(), segments[i]);
    if (!location) return fail(location.error());
    // Below a missing folder nothing can exist, so the lookups stop at the first gap. Up to there
    // each segment must be a folder, as the next one goes inside it.
    if (!first_missing) {
      if (!router.exists(*location, {})) {
        first_missing = i;
      } else {
        auto meta = router.meta(*location, {});
        if (!meta) return fail(meta.error());
        if (!meta->is_dir) return refused(in_quotes(segments[i]) + " exists and is not a folder");
      }
    }
    locations.push_back(std::move(*location));
  }
  // Every segment exists, so there is nothing to create. Returning before the removal below leaves
  // the placeholder in place.
  if (!first_missing) return refused(in_quotes(joined(segments)) + " already exists");

  // The placeholder goes only while it is an empty folder, removed in one step so that nothing written
  // into it meanwhile is lost; when it is the first segment it is kept and holds the rest.
  if (locations.front() != *placeholder_location) {
    auto meta = router.meta(*placeholder_location, {});
    if (meta && meta->is_dir) {
      auto removed = router.remove_empty_folder(*placeholder_location, {});
      const int code = removed ? 0 : removed.error().os_code;
      // These codes mean that the placeholder has been filled, is already gone or is no longer a
      // folder. None of them hinders the new path, so the work goes on and leaves whatever is
      // there. Any other error stops before the first folder is made.
      if (!removed && code != ENOTEMPTY && code != EEXIST && code != ENOENT && code != ENOTDIR)
        return fail(removed.error());
    }
  }

  // Runs from the outermost missing folder inwards, because each one needs its parent to exist.
  for (std::size_t i = *first_missing; i < locations.size(); ++i)
    if (auto done = router.create_dir(locations[i], {}); !done) return fail(done.error());

  // Undo gets only the outermost new folder, which contains the others; folders that existed
  // before stay out of it. The name answered is the first segment, the one that appears in the
  // tab's own folder.
  auto answer = created(backend, "Create folder " + in_quotes(joined(segments)), locations[*first_missing],
                        {*placeholder_location, locations.front()}, segments.front());
  if (!answer) return std::unexpected(std::move(answer).error());
  FolderPathOutcome out;
  out.outcome = std::move(*answer);
  // The folder that directly holds the last segment. With one segment there is no such entry in
  // `locations`, and the field stays unset.
  if (locations.size() >= 2) out.folder = locations[locations.size() - 2].text();
  out.name = segments.back();
  return out;
}

// A templates folder that is not configured, cannot be resolved or cannot be listed counts as
// having no templates; only a failing lookup of the home folder is an error.
Result<std::vector<vfs::FileMeta>> templates(state::Backend& backend) {
  auto& router = *backend.router;
  auto configured = router.templates_folder();
  if (!configured) return std::vector<vfs::FileMeta>();
  auto folder = router.canonical(*configured, {});
  if (!folder) return std::vector<vfs::FileMeta>();
  auto home = router.home_dir({});
  if (!home) return fail(home.error());
  // With the home folder as templates folder, everything visible in it would be offered as a
  // template, so none are.
  if (folder->text() == *home) return std::vector<vfs::FileMeta>();
  auto listing = router.list_dir(*folder, {});
  if (!listing) return std::vector<vfs::FileMeta>();
  std::vector<vfs::FileMeta> out;
  out.reserve(listing->size());
  for (auto& entry : *listing)
    if (!entry.hidden) out.push_back(std::move(entry));
  return out;
}

Result<Outcome> create_file(state::Backend& backend, state::PaneId pane, const std::string& tab_id,
                            const std::string& name, const std::optional<std::string>& template_path,
                            operations::AppHandle app) {
  auto guard = operations::take_turn(std::move(app), backend.operations, "Creating " + in_quotes(name));
  if (!guard) return fail(Error::cancelled());
  auto folder = writable_folder(backend, pane, tab_id);
  if (!folder) return std::unexpected(std::move(folder).error());
  auto& router = *backend.router;

  // The path must match an entry of a freshly read list exactly, so a template that was removed or
  // hidden since it was offered is refused, as is any file from elsewhere. This happens before the
  // new file is created.
  if (template_path) {
    auto offered = templates(backend);
    if (!offered) return std::unexpected(std::move(offered).error());
    bool known = false;
    for (const auto& entry : *offered) known = known || entry.path == *template_path;
    if (!known) return refused(*template_path + " is not a template");
  }

  auto location = router.join(*folder, name);
  if (!location) return fail(location.error());
  if (auto done = router.create_file(*location, template_path, {}); !done) return fail(done.error());
  return created(backend, "Create " + in_quotes(name), *location, {*location}, name);
}

}  // namespace tovrel::files
