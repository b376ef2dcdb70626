// The file-system operations over location strings: route, call the back end with the inner path, put
// the prefix back on every path of the answer.
#include <variant>

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "local/held_folder.hpp"
#include "router/kinds.hpp"
#include "router/location.hpp"
#include "router/vfs_router.hpp"
#include "vfs/host_grep.hpp"
#include "vfs/posix.hpp"

namespace tovrel::router {

namespace {

constexpr const char* kLocalTrashOnly = "recoverable trash is only supported for local files";

// Re-prefixes every entry of a listing stream; holds the routed back end until it is dropped.
class PrefixedListing final : public vfs::Stream<vfs::DirectoryBatch> {
 public:
  PrefixedListing(Routed routed, vfs::StreamPtr<vfs::DirectoryBatch> inner)
      : routed_(std::move(routed)), inner_(std::move(inner)) {}
  std::optional<Result<vfs::DirectoryBatch>> next(std::stop_token stop) override {
    auto item = inner_->next(stop);
    // The item is an optional around a Result: empty is the end of the stream, and an error is
    // passed on as it came. Only a batch has paths, and those are rewritten in place before the
    // caller sees them.
    if (item && item->has_value()) routed_.locate((*item)->entries);
    return item;
  }

 private:
  // Declared before inner_, so it is destroyed after it: members go in reverse order, and the
  // inner stream can still use its back end while it shuts down. The two other wrappers below keep
  // the same order.
  Routed routed_;
  vfs::StreamPtr<vfs::DirectoryBatch> inner_;
};

class PrefixedWalk final : public vfs::Stream<vfs::HostWalkEvent> {
 public:
  PrefixedWalk(Routed routed, vfs::StreamPtr<vfs::HostWalkEvent> inner)
      : routed_(std::move(routed)), inner_(std::move(inner)) {}
  std::optional<Result<vfs::HostWalkEvent>> next(std::stop_token stop) override {
    auto item = inner_->next(stop);
    if (item && item->has_value()) {
      // `&**item` goes through the optional and the Result to the address of the event.
      // std::get_if gives null when the event is not a batch of entries, and such events pass
      // through unchanged.
      if (auto* batch = std::get_if<std::vector<vfs::HostEntry>>(&**item)) {
        for (auto& e : *batch) {
          e.meta.path = routed_.located(e.meta.path.str());
          e.parent = routed_.located(e.parent);
        }
      }
    }
    return item;
  }

 private:
  Routed routed_;
  vfs::StreamPtr<vfs::HostWalkEvent> inner_;
};

class PrefixedHits final : public vfs::Stream<vfs::HostGrepHit> {
 public:
  PrefixedHits(Routed routed, vfs::StreamPtr<vfs::HostGrepHit> inner)
      : routed_(std::move(routed)), inner_(std::move(inner)) {}
  std::optional<Result<vfs::HostGrepHit>> next(std::stop_token stop) override {
    auto item = inner_->next(stop);
    if (item && item->has_value()) (*item)->path = routed_.located((*item)->path);
    return item;
  }

 private:
  Routed routed_;
  vfs::StreamPtr<vfs::HostGrepHit> inner_;
};

bool is_saved_s3(const Location& location) { return location.saved() == SavedKind::S3; }

// The local path of a location; absent for every other location.
std::optional<std::string> local_path_of(const Location& location) { return location.local_path(); }

// The local path of a location's text, as this router's file-system calls take their paths; absent for
// every other location and for text that names none.
std::optional<std::string> local_path_of(const std::string& text) { return Location(text).local_path(); }

}  // namespace

// ---- capabilities ----------------------------------------------------------------------------------

namespace {

// The row of the kind a parsed location belongs to.
const LocationKind& row_of(const Form& parsed) {
  // The last return takes whatever the tests leave over, so a new alternative of Form needs its
  // own test above it. The rows "local" and "archive" are found by name and dereferenced at once,
  // so both names must stay in the table.
  if (std::holds_alternative<Local>(parsed)) return *kind_named("local");
  if (std::holds_alternative<Ssh>(parsed)) return kind_of(Service::ssh);
  if (std::holds_alternative<GDrive>(parsed)) return kind_of(Service::drive);
  if (auto* s = std::get_if<Server>(&parsed)) return kind_of(s->kind);
  return *kind_named("archive");
}

}  // namespace

vfs::Capabilities VfsRouter::capabilities(const Location& path) {
  auto parsed = path.form();
  if (!parsed) return only({});
  // A local path gets the default set, except one that vfs::is_gvfs recognises, which falls
  // through to the row named "local". Here that row therefore describes only gvfs paths, not
  // ordinary local files.
  if (auto* l = std::get_if<Local>(&*parsed); l && !vfs::is_gvfs(l->path)) return vfs::Capabilities{};
  return row_of(*parsed).capabilities;
}

// No text comes back both for a location that does not parse and for a kind whose no_trash is
// empty, so an absent answer is no promise that trashing will work. The view is taken from the
// row, not from `parsed`, which ends with this call.
std::optional<std::string_view> VfsRouter::trash_refusal(const Location& path) {
  auto parsed = path.form();
  if (!parsed || row_of(*parsed).no_trash.empty()) return std::nullopt;
  return row_of(*parsed).no_trash;
}

// ---- passed through ----------------------------------------------------------------------------------

Result<void> VfsRouter::cleanup_created(const Location& path, std::stop_token stop) {
  // The pattern of this section: route finds the back end and the path as that back end knows it,
  // TRY returns a routing error, and the back end's own answer goes back unchanged.
  auto r = TRY(route(path));
  return r.backend->cleanup_created(r.inner, stop);
}

// The router does not look into the snapshot, and remove_moved gives it to whichever back end its
// own path leads to. Both calls must therefore name the same location, or a back end would get a
// snapshot it did not make.
Result<vfs::MoveSnapshot> VfsRouter::prepare_move_removal(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  return r.backend->prepare_move_removal(r.inner, stop);
}

Result<void> VfsRouter::remove_moved(const Location& path, bool recursive, const vfs::MoveSnapshot& snapshot,
                                     std::stop_token stop) {
  auto r = TRY(route(path));
  return r.backend->remove_moved(r.inner, recursive, snapshot, stop);
}

Result<std::string> VfsRouter::free_name(const Location& folder, const std::string& name, std::stop_token stop) {
  auto r = TRY(route(folder));
  return r.backend->free_name(r.inner, name, stop);
}

Result<vfs::EntryStat> VfsRouter::stat(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  return r.backend->stat(r.inner, stop);
}

Result<void> VfsRouter::create_dir(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  return r.backend->create_dir(r.inner, stop);
}

Result<void> VfsRouter::create_private_dir(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  return r.backend->create_private_dir(r.inner, stop);
}

Result<void> VfsRouter::delete_item(const Location& path, bool recursive, std::stop_token stop) {
  auto r = TRY(route(path));
  return r.backend->delete_item(r.inner, recursive, stop);
}

Result<void> VfsRouter::remove_empty_folder(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  return r.backend->remove_empty_folder(r.inner, stop);
}

Result<std::unique_ptr<vfs::Reader>> VfsRouter::get_reader(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  return r.backend->get_reader(r.inner, stop);
}

Result<std::unique_ptr<vfs::Writer>> VfsRouter::get_writer(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  return r.backend->get_writer(r.inner, stop);
}

Result<std::unique_ptr<vfs::Writer>> VfsRouter::get_private_writer(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  return r.backend->get_private_writer(r.inner, stop);
}

Result<std::uint64_t> VfsRouter::get_file_size(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  return r.backend->get_file_size(r.inner, stop);
}

// The link's target is returned as the back end reports it. It is not turned into a location, so a
// target on a server comes back without that server's prefix.
Result<std::string> VfsRouter::read_link(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  return r.backend->read_link(r.inner, stop);
}

Result<void> VfsRouter::set_mode(const Location& path, std::uint32_t mode, std::stop_token stop) {
  auto r = TRY(route(path));
  return r.backend->set_mode(r.inner, mode, stop);
}

// ---- passed through, with a fixed answer when routing fails ---------------------------------------

bool VfsRouter::deferred_writer(const Location& path) {
  // A location that cannot be routed answers false here; the reason is dropped, as in the other
  // functions of this section, since their return types have no place for an error.
  auto r = route(path);
  return r && r->backend->deferred_writer(r->inner);
}

// The only yes-or-no question in this section that answers true when routing fails.
bool VfsRouter::exact_size(const Location& path) {
  auto r = route(path);
  return r ? r->backend->exact_size(r->inner) : true;
}

vfs::SearchProfile VfsRouter::search_profile(const Location& path) {
  auto r = route(path);
  return r ? r->backend->search_profile(r->inner) : vfs::SearchProfile{};
}

bool VfsRouter::skip_search(const Location& path) {
  auto r = route(path);
  return r ? r->backend->skip_search(r->inner) : false;
}

bool VfsRouter::exists(const Location& path, std::stop_token stop) {
  auto r = route(path);
  return r ? r->backend->exists(r->inner, stop) : false;
}

bool VfsRouter::replaces_files(const Location& path) {
  auto r = route(path);
  return r ? r->backend->replaces_files(r->inner) : false;
}

std::optional<vfs::Usage> VfsRouter::usage(const Location& path, std::stop_token stop) {
  auto r = route(path);
  return r ? r->backend->usage(r->inner, stop) : std::nullopt;
}

vfs::TreeSize VfsRouter::tree_size(const Location& path, std::stop_token stop) {
  auto r = route(path);
  return r ? r->backend->tree_size(r->inner, std::move(stop)) : vfs::TreeSize{};
}

// ---- re-prefixed ---------------------------------------------------------------------------------

Result<std::vector<vfs::FileMeta>> VfsRouter::list_dir(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  auto entries = TRY(r.backend->list_dir(r.inner, stop));
  // The back end fills in its own inner paths. They are turned into locations in place, so that a
  // caller can pass an entry's path straight back to the router, as delete_listed and the other
  // listed calls expect.
  r.locate(entries);
  return entries;
}

Result<vfs::StreamPtr<vfs::DirectoryBatch>> VfsRouter::stream_dir(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  auto inner = TRY(r.backend->stream_dir(r.inner, stop));
  // Only a failure to open the stream is returned by this call; later ones arrive through next.
  // `r` is moved last, after its back end and inner path have been used.
  return vfs::StreamPtr<vfs::DirectoryBatch>(std::make_unique<PrefixedListing>(std::move(r), std::move(inner)));
}

Result<std::vector<vfs::FileMeta>> VfsRouter::scan_dir(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  auto entries = TRY(r.backend->scan_dir(r.inner, stop));
  r.locate(entries);
  return entries;
}

Result<std::vector<vfs::ScannedName>> VfsRouter::scan_names(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  auto entries = TRY(r.backend->scan_names(r.inner, stop));
  // One memo serves the whole loop, so that a folder worked out for one entry can be used again
  // for the next. It is local to the call, so nothing carries over to another prefix.
  std::pair<vfs::EntryPath::Folder, vfs::EntryPath::Folder> memo;
  for (auto& e : entries) r.locate(e.meta.path, memo);
  return entries;
}

Result<vfs::FileMeta> VfsRouter::scanned_meta(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  auto m = TRY(r.backend->scanned_meta(r.inner, stop));
  return r.meta(std::move(m));
}

Result<vfs::DiskListing> VfsRouter::disk_usage_dir(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  auto listing = TRY(r.backend->disk_usage_dir(r.inner, stop));
  std::pair<vfs::EntryPath::Folder, vfs::EntryPath::Folder> memo;
  for (auto& e : listing.entries) r.locate(e.meta.path, memo);
  return listing;
}

Result<vfs::FileMeta> VfsRouter::meta(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  auto m = TRY(r.backend->meta(r.inner, stop));
  return r.meta(std::move(m));
}

Result<std::optional<vfs::FileMeta>> VfsRouter::entry(const Location& path, std::stop_token stop) {
  auto r = TRY(route(path));
  auto m = TRY(r.backend->entry(r.inner, stop));
  // Three outcomes stay apart: an error has already returned through TRY, an absent entry stays an
  // empty optional inside a success, and a found one gets its prefix.
  if (m) m = r.meta(std::move(*m));
  return m;
}

// ---- searches on the host ------------------------------------------------------------------------

vfs::StreamPtr<vfs::HostWalkEvent> VfsRouter::host_walk(const Location& root, const vfs::HostWalkRequest& request,
                                                        std::stop_token stop) {
  auto r = route(root);
  // Null tells the caller that there is no search on the host, whether routing failed or the back
  // end offers none; a routing error is not reported separately.
  if (!r) return nullptr;
  auto inner = r->backend->host_walk(r->inner, request, stop);
  if (!inner) return nullptr;
  return std::make_unique<PrefixedWalk>(std::move(*r), std::move(inner));
}

vfs::StreamPtr<vfs::HostGrepHit> VfsRouter::host_grep(const Location& root, const vfs::HostGrepRequest& request,
                                                      std::stop_token stop) {
  auto r = route(root);
  if (!r) return nullptr;
  auto inner = r->backend->host_grep(r->inner, request, stop);
  if (!inner) return nullptr;
  // A FedGrep takes the names of the files to search while it runs, through `files`. Any other
  // stream needs only its hits rewritten. `fed` points into the object that `inner` owns, so its
  // parts are moved out below before `inner` ends.
  auto* fed = dynamic_cast<vfs::FedGrep*>(inner.get());
  if (!fed) return std::make_unique<PrefixedHits>(std::move(*r), std::move(inner));
  // The caller names files by their locations, the back end by its own paths: a relay task turns one
  // into the other. It ends when the caller drops its sender (then the back end's goes too) or when the
  // back end stops taking paths (then the caller's sends fail).
  auto [tx, rx] = core::channel<std::string>(256);
  core::spawn([rx = std::move(rx), files = std::move(fed->files)]() mutable {
    while (auto location = rx.recv()) {
      auto parsed = parse(*location);
      if (!parsed) continue;
      // Only the inner path is passed on; the prefix is dropped without being compared with that
      // of `root`, so the caller must feed locations of the same back end.
      if (!files.send(std::string(inner_path(*parsed)))) return;
    }
  });
  auto searched = fed->searched;
  // `r` goes to the hits, not to the relay, which works on text alone: the back end stays held for
  // as long as results can still be read.
  auto hits = std::make_unique<PrefixedHits>(std::move(*r), std::move(fed->hits));
  return std::make_unique<vfs::FedGrep>(std::move(tx), std::move(hits), std::move(searched));
}

// ---- two locations on one back end -------------------------------------------------------------

Result<void> VfsRouter::rename(const Location& from, const Location& to, std::stop_token stop) {
  auto [r, to_inner] = TRY(route_pair(from, to));
  return r.backend->rename(r.inner, to_inner, stop);
}

Result<void> VfsRouter::symlink(const Location& target, const Location& link, std::stop_token stop) {
  // The link is the routed end here, while the back end's call takes the target first. The
  // arguments therefore change places between these two lines, and replace_file does the same.
  auto [r, target_inner] = TRY(route_pair(link, target));
  return r.backend->symlink(target_inner, r.inner, stop);
}

Result<void> VfsRouter::replace_file(const Location& staged, const Location& target, std::stop_token stop) {
  auto [r, staged_inner] = TRY(route_pair(target, staged));
  return r.backend->replace_file(staged_inner, r.inner, stop);
}

Result<void> VfsRouter::trash(const std::vector<std::string>& paths, std::stop_token stop) {
  return trash_parsed(std::vector<Location>(paths.begin(), paths.end()), stop);
}

Result<void> VfsRouter::trash_parsed(const std::vector<Location>& paths, std::stop_token stop) {
  // paths.front() below needs at least one path, so an empty list succeeds at once without routing
  // anything.
  if (paths.empty()) return {};
  auto first = TRY(route(paths.front()));
  std::vector<std::string> inner;
  inner.reserve(paths.size());
  for (const auto& p : paths) {
    // Each path is paired with the first, the first with itself too: for a, b, c the pairs are (a,
    // a), (a, b) and (a, c). Since the trash call comes after the loop, one path that cannot be
    // paired returns an error before anything has been trashed.
    auto [r, other] = TRY(route_pair(paths.front(), p));
    inner.push_back(std::move(other));
  }
  return first.backend->trash(inner, stop);
}

// ---- acting on what was listed ----------------------------------------------------------------------

namespace {

// The listed record with its path as the back end knows it.
vfs::FileMeta inner_record(const vfs::FileMeta& listed, std::string inner) {
  vfs::FileMeta out = listed;
  out.path = std::move(inner);
  return out;
}

}  // namespace

Result<void> VfsRouter::delete_listed(const vfs::FileMeta& listed, bool recursive, std::stop_token stop) {
  auto r = TRY(route(Location(listed.path.str())));
  return r.backend->delete_listed(inner_record(listed, r.inner), recursive, stop);
}

Result<void> VfsRouter::rename_listed(const vfs::FileMeta& listed, const Location& to, std::stop_token stop) {
  auto [r, to_inner] = TRY(route_pair(Location(listed.path.str()), to));
  return r.backend->rename_listed(inner_record(listed, r.inner), to_inner, stop);
}

Result<void> VfsRouter::symlink_listed(const vfs::FileMeta& listed, const Location& link, std::stop_token stop) {
  auto [r, target_inner] = TRY(route_pair(link, Location(listed.path.str())));
  return r.backend->symlink_listed(inner_record(listed, std::move(target_inner)), r.inner, stop);
}

Result<void> VfsRouter::set_mode_listed(const vfs::FileMeta& listed, std::uint32_t mode, std::stop_token stop) {
  auto r = TRY(route(Location(listed.path.str())));
  return r.backend->set_mode_listed(inner_record(listed, r.inner), mode, stop);
}

Result<std::pair<Routed, Routed>> VfsRouter::held_ends(const vfs::FileMeta& listed, const Location& from,
                                                       const vfs::FileMeta& into, const Location& into_at,
                                                       const Location& to, std::stop_token stop) {
  // Both ends are routed first. A local end then gets a HeldFolder in place of its back end, with
  // its inner path left as routed; an end elsewhere keeps what route gave it. For a copy from disk
  // to a server only the source is exchanged. A failure at either end returns before data moves.
  auto source = TRY(route(from));
  auto target = TRY(route(to));
  if (from.is_local()) source.backend = TRY(local::HeldFolder::of_listed(inner_record(listed, from.path()), stop));
  auto folder = local_path_of(into_at);
  if (folder && to.is_local()) target.backend = TRY(local::HeldFolder::of_folder(inner_record(into, *folder), stop));
  return std::pair{std::move(source), std::move(target)};
}

Result<void> VfsRouter::move_listed_by_copy(const vfs::FileMeta& listed, const Location& entry, bool recursive,
                                            const std::function<Result<void>()>& copy, const transfer::MoveTexts& texts,
                                            std::stop_token stop) {
  // The file system and the path must match in form. The router itself understands location text,
  // so it is passed with entry.text(); a HeldFolder works with plain local paths, so it is passed
  // with entry.path().
  if (!entry.is_local()) return transfer::move_by_copy(*this, entry.text(), recursive, copy, texts, stop);
  auto held = TRY(local::HeldFolder::of_listed(inner_record(listed, entry.path()), stop));
  return transfer::move_by_copy(*held, entry.path(), recursive, copy, texts, stop);
}

Result<void> VfsRouter::copy_listed(const vfs::FileMeta& listed, const vfs::FileMeta& into, const Location& to,
                                    const std::shared_ptr<vfs::Progress>& progress, bool replace,
                                    std::stop_token stop) {
  return copy_listed(listed, Location(listed.path.str()), into, Location(into.path.str()), to, progress, replace, stop);
}

Result<void> VfsRouter::copy_listed(const vfs::FileMeta& listed, const Location& entry, const vfs::FileMeta& into,
                                    const Location& into_at, const Location& to,
                                    const std::shared_ptr<vfs::Progress>& progress, bool replace,
                                    std::stop_token stop) {
  // Three cases follow. With source, folder and destination all local, the local back end works
  // from both records. With only a local source, or only a local folder and destination, the held
  // ends are used. Otherwise, as from one server to another, the copy goes by location alone.
  auto from = local_path_of(entry);
  auto folder = local_path_of(into_at);
  auto dest = local_path_of(to);
  if (from && folder && dest)
    return local_->copy_listed(inner_record(listed, std::move(*from)), inner_record(into, std::move(*folder)), *dest,
                               progress, replace, stop);
  // Between the local disk and another back end the local end is held open (local/held_folder.hpp).
  if (!from && !(folder && dest)) return copy_file_with_options(entry, to, progress, replace, stop);
  if (!transfers_.copy) return fail(Error(not_in_this_build("Copies between different kinds of location")));
  auto [source, target] = TRY(held_ends(listed, entry, into, into_at, to, stop));
  return transfers_.copy(source, target, progress, stop);
}

Result<void> VfsRouter::move_listed(const vfs::FileMeta& listed, const vfs::FileMeta& into, const Location& to,
                                    const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  return move_listed(listed, Location(listed.path.str()), into, Location(into.path.str()), to, progress, stop);
}

Result<void> VfsRouter::move_listed(const vfs::FileMeta& listed, const Location& entry, const vfs::FileMeta& into,
                                    const Location& into_at, const Location& to,
                                    const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  auto from = local_path_of(entry);
  auto folder = local_path_of(into_at);
  auto dest = local_path_of(to);
  if (from && folder && dest)
    return local_->move_listed(inner_record(listed, std::move(*from)), inner_record(into, std::move(*folder)), *dest,
                               progress, stop);
  // An archive entry going to a local folder would otherwise pass on to held_ends, because
  // `folder` and `dest` are set. It is sent to move_item instead, which refuses to move anything
  // out of an archive.
  if ((!from && !(folder && dest)) || entry.is_archive()) return move_item(entry, to, progress, stop);
  if (!transfers_.move_entry) return fail(Error(not_in_this_build("Moves between different kinds of location")));
  auto [source, target] = TRY(held_ends(listed, entry, into, into_at, to, stop));
  return transfers_.move_entry(source, target, progress, stop);
}

// ---- copies and moves ----------------------------------------------------------------------------

Result<void> VfsRouter::refuse_s3_into_itself(const Location& from, const Location& to, const char* message) {
  if (is_saved_s3(from) && is_within(to, from)) return fail(Error(message));
  return {};
}

Result<void> VfsRouter::refuse_s3_into_entry(const Location& from, const Routed& routed, const Location& to,
                                             const char* message, std::stop_token stop) {
  if (!is_saved_s3(from)) return {};
  // Repeats the check with the path the back end reports for the entry, which can differ from the
  // text of `from`. That costs a call to the back end, so locations that are not saved S3 return
  // first, and a failing lookup stops the copy or move.
  auto entry = TRY(routed.backend->meta(routed.inner, stop));
  if (is_within(to, Location::beside(from, entry.path.str()))) return fail(Error(message));
  return {};
}

Result<void> VfsRouter::copy_file(const Location& from, const Location& to,
                                  const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  return copy_file_with_options(from, to, progress, false, stop);
}

Result<void> VfsRouter::copy_file_with_options(const Location& from, const Location& to,
                                               const std::shared_ptr<vfs::Progress>& progress, bool replace,
                                               std::stop_token stop) {
  constexpr const char* kRefusal = "S3: cannot copy a prefix inside itself";
  TRY(refuse_s3_into_itself(from, to, kRefusal));
  auto source = TRY(route(from));
  auto target = TRY(route(to));
  // Equal prefixes mean that both inner paths belong to one back end, which then does the whole
  // copy itself and is handed `replace`. The second S3 check runs only when the data goes between
  // two back ends.
  if (source.prefix == target.prefix)
    return source.backend->copy_file_with_options(source.inner, target.inner, progress, replace, stop);
  TRY(refuse_s3_into_entry(from, source, to, kRefusal, stop));
  if (!transfers_.copy) return fail(Error(not_in_this_build("Copies between different kinds of location")));
  return transfers_.copy(source, target, progress, stop);
}

Result<void> VfsRouter::move_item(const Location& from, const Location& to,
                                  const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  constexpr const char* kRefusal = "S3: cannot move a prefix inside itself";
  TRY(refuse_s3_into_itself(from, to, kRefusal));
  auto source = TRY(route(from));
  auto target = TRY(route(to));
  // Placed before the prefix test, so a move within one archive is refused too. Both ends have
  // been routed by now, so a routing error of either one is reported in place of this text.
  if (from.is_archive()) return fail(Error("Archives can be browsed but not changed"));
  if (source.prefix == target.prefix) return source.backend->move_item(source.inner, target.inner, progress, stop);
  TRY(refuse_s3_into_entry(from, source, to, kRefusal, stop));
  if (!transfers_.move_entry) return fail(Error(not_in_this_build("Moves between different kinds of location")));
  return transfers_.move_entry(source, target, progress, stop);
}

Result<void> VfsRouter::create_file(const Location& path, const std::optional<std::string>& template_path,
                                    std::stop_token stop) {
  // A template turns this into a copy with both ends routed separately, so the template need not
  // lie on the new file's back end.
  if (template_path) return copy_file(Location(*template_path), path, vfs::Progress::make(), stop);
  auto r = TRY(route(path));
  return r.backend->create_file(r.inner, std::nullopt, stop);
}

// ---- local files only ----------------------------------------------------------------------------

Result<vfs::TrashReceipt> VfsRouter::trash_recorded(const Location& path, std::stop_token stop) {
  // Goes to local_ directly, without route. Only the receipt's original path is turned back into a
  // location; its other fields stay as the local back end wrote them.
  auto local = local_path_of(path);
  if (!local) return fail(Error(kLocalTrashOnly));
  auto receipt = TRY(local_->trash_recorded(*local, stop));
  receipt.original = local_location(receipt.original);
  return receipt;
}

std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> VfsRouter::trash_recorded_batch(
    const std::vector<std::string>& paths, std::stop_token stop) {
  return trash_recorded_parsed(std::vector<Location>(paths.begin(), paths.end()), stop);
}

std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> VfsRouter::trash_recorded_parsed(
    const std::vector<Location>& paths, std::stop_token stop) {
  // The whole list is translated before anything is trashed. If the second of three paths is on a
  // server, the answer is no receipts and a single error, and the first file stays where it is.
  std::vector<std::string> locals;
  locals.reserve(paths.size());
  for (const auto& p : paths) {
    auto local = local_path_of(p);
    if (!local) return {{}, {Error(kLocalTrashOnly)}};
    locals.push_back(std::move(*local));
  }
  auto answer = local_->trash_recorded_batch(locals, stop);
  for (auto& receipt : answer.first) receipt.original = local_location(receipt.original);
  return answer;
}

std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> VfsRouter::trash_listed_batch(
    const std::vector<vfs::FileMeta>& listed, std::stop_token stop) {
  std::vector<vfs::FileMeta> locals;
  locals.reserve(listed.size());
  for (const auto& entry : listed) {
    auto local = local_path_of(entry.path.str());
    if (!local) return {{}, {Error(kLocalTrashOnly)}};
    locals.push_back(inner_record(entry, std::move(*local)));
  }
  auto answer = local_->trash_listed_batch(locals, stop);
  for (auto& receipt : answer.first) receipt.original = local_location(receipt.original);
  return answer;
}

Result<void> VfsRouter::restore_receipt(const vfs::TrashReceipt& receipt, std::stop_token stop) {
  return local_->restore_receipt(receipt, stop);
}

std::vector<Result<void>> VfsRouter::restore_receipts(const std::vector<vfs::TrashReceipt>& receipts,
                                                      std::stop_token stop) {
  return local_->restore_receipts(receipts, stop);
}

Result<void> VfsRouter::restore_entries(const std::vector<std::string>& paths, std::stop_token stop) {
  // Unlike the trash calls, paths that are not local are skipped without an error. With none left,
  // the local back end is still called, with an empty list.
  std::vector<std::string> locals;
  for (const auto& p : paths)
    if (auto local = local_path_of(p)) locals.push_back(std::move(*local));
  return local_->restore_entries(locals, stop);
}

Result<void> VfsRouter::empty_trash(std::stop_token stop) { return local_->empty_trash(stop); }

void VfsRouter::watch(const std::vector<Location>& folders) {
  std::vector<std::string> locals;
  for (const auto& f : folders)
    if (auto local = local_path_of(f)) locals.push_back(std::move(*local));
  // Called even when no folder is local, so the local back end also hears that the list has become
  // empty.
  local_->watch(locals);
}

std::optional<std::vector<std::string>> VfsRouter::take_changes(const Location& folder) {
  auto local = local_path_of(folder);
  // Absent means that there is no change list for this folder; a list with nothing in it is a
  // different answer and is passed on as such.
  if (!local) return std::nullopt;
  auto changes = local_->take_changes(*local);
  if (changes)
    for (auto& p : *changes) p = local_location(p);
  return changes;
}

void VfsRouter::lose_changes(const Location& folder) {
  if (auto local = local_path_of(folder)) local_->lose_changes(*local);
}

}  // namespace tovrel::router
