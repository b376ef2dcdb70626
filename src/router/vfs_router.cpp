/*
 * Turns a location into the back end that serves it, and turns that back end's paths into
 * locations again. The form of the location chooses between the local back end, a session already
 * in a pool and a small cache of archives that are opened on demand. The result carries the back
 * end, the inner path and the prefix that leads back, and two results with equal prefixes count as
 * one back end. Sessions are looked up or dropped here but not opened, so a server without a live
 * one yields an error that tells the user how to reconnect.
 */
#include "router/vfs_router.hpp"

#include <nlohmann/json.hpp>

#include "archive/archive_fs.hpp"
#include "platform/host.hpp"
#include "router/drive_backend.hpp"
#include "router/ftp_backend.hpp"
#include "router/kinds.hpp"
#include "router/local_backend.hpp"
#include "router/s3_backend.hpp"
#include "router/ssh_backend.hpp"
#include "router/webdav_backend.hpp"
#include "transfer/streamed.hpp"

namespace tovrel::router {

vfs::FileMeta Routed::meta(vfs::FileMeta entry) const {
  entry.path = located(entry.path.str());
  return entry;
}

// The first entry of a folder pays for building the folder's location text; entries after it with
// the same folder reuse that text through `memo`.
void Routed::locate(vfs::EntryPath& path, std::pair<vfs::EntryPath::Folder, vfs::EntryPath::Folder>& memo) const {
  // A location only puts the prefix in front, so the folder's location followed by the name is the
  // entry's location.
  if (!path.folder()) {
    // Without a folder part the tail is the whole path, so the prefix goes straight in front and
    // `memo` stays as it was.
    path = located(path.tail());
    return;
  }
  auto& [from, to] = memo;
  if (path.rehome(from, to)) return;
  // Must be taken before the last `rehome`, which replaces the folder of `path`: the memo has to
  // keep the text as the back end gave it.
  from = path.folder();
  to = vfs::FolderText(located(*from));
  path.rehome(from, to);
}

void Routed::locate(std::vector<vfs::FileMeta>& entries) const {
  // The memo holds one folder and starts empty for each listing, because its location is right for
  // this prefix only. Entries in folder order A, A, B build two texts; A, B, A builds three.
  std::pair<vfs::EntryPath::Folder, vfs::EntryPath::Folder> memo;
  for (auto& e : entries) locate(e.path, memo);
}

Json to_json(const Device& d) {
  // Starts as an array so that a device without roots gives [] and not null.
  Json roots = Json::array();
  for (const auto& place : d.roots) roots.push_back(vfs::to_json(place));
  Json out = Json::object();
  out["kind"] = d.kind;
  out["id"] = d.id;
  out["name"] = d.name;
  out["connected"] = d.connected;
  out["roots"] = std::move(roots);
  return out;
}

Json to_json(const PathCompletion& c) {
  Json out = Json::object();
  out["path"] = c.path;
  out["value"] = c.value;
  return out;
}

std::string not_in_this_build(std::string_view what) {
  return std::string(what) + " are not available in this build of Tovrel";
}

VfsRouter::VfsRouter(Services services)
    : local_(std::move(services.local)),
      connectors_(std::move(services.connectors)),
      open_archive_(std::move(services.open_archive)),
      transfers_(std::move(services.transfers)),
      host_name_(std::move(services.host_name)) {
  if (!host_name_) host_name_ = [] { return system::host_name(); };
}

Transfers streamed_transfers() {
  Transfers t;
  // The engine gets references to the back ends; the shared pointers in `from` and `to` keep them
  // alive until the copy returns.
  t.copy = [](const Routed& from, const Routed& to, const std::shared_ptr<vfs::Progress>& progress,
              std::stop_token stop) {
    return transfer::copy({*from.backend, from.prefix}, from.inner, {*to.backend, to.prefix}, to.inner, progress,
                          std::move(stop));
  };
  t.move_entry = [](const Routed& from, const Routed& to, const std::shared_ptr<vfs::Progress>& progress,
                    std::stop_token stop) {
    return transfer::move_entry({*from.backend, from.prefix}, from.inner, {*to.backend, to.prefix}, to.inner, progress,
                                std::move(stop));
  };
  return t;
}

std::shared_ptr<VfsRouter> VfsRouter::create(vfs::FileSystemPtr local) {
  Services services;
  services.local = local ? std::move(local) : make_local_backend();
  services.transfers = streamed_transfers();
  services.open_archive = [](const std::string& path) { return archive::ArchiveFS::open(path); };
  add_ssh(services.connectors);
  add_ftp(services.connectors);
  add_s3(services.connectors);
  add_webdav(services.connectors);
  add_drive(services.connectors);
  // Remote back ends join here as they are built.
  return std::make_shared<VfsRouter>(std::move(services));
}

Result<Routed> VfsRouter::route(const Location& location) {
  auto parsed = TRY(location.form());
  if (auto* l = std::get_if<Local>(&parsed)) return Routed{local_, std::string(l->path), std::string(kLocalScheme)};
  if (auto* l = std::get_if<Ssh>(&parsed)) {
    auto s = TRY(session(l->host));
    return Routed{std::move(s), std::string(l->path), prefix_of(parsed)};
  }
  if (auto* l = std::get_if<GDrive>(&parsed)) {
    auto s = TRY(drive(l->account));
    return Routed{std::move(s), std::string(l->path), prefix_of(parsed)};
  }
  if (auto* l = std::get_if<Server>(&parsed)) {
    // The pools hold different session types, so the lambda names the common pointer type: every
    // case of `with_saved` must return the same one.
    vfs::FileSystemPtr backend =
        TRY(with_saved(l->kind, [&](auto& pool, auto&) -> Result<vfs::FileSystemPtr> { return pool.session(l->id); }));
    return Routed{std::move(backend), std::string(l->path), prefix_of(parsed)};
  }
  // Archive is the form left after the tests above. A new form needs its own branch before this
  // line, or `std::get` throws.
  const auto& a = std::get<Archive>(parsed);
  auto backend = TRY(archive(std::string(a.archive)));
  return Routed{std::move(backend), std::string(a.inner), zip_prefix(a.archive)};
}

Result<std::pair<Routed, std::string>> VfsRouter::route_pair(const Location& first, const Location& second) {
  auto a = TRY(route(first));
  auto b = TRY(route(second));
  // Both ends are routed first, so a missing session is reported before a mismatch. The prefix
  // stands for the back end: two paths on one SSH host match, paths inside two different archives
  // do not.
  if (a.prefix != b.prefix)
    return fail(Error(first.text() + " and " + second.text() +
                      " are on different computers: only copying and moving work between them"));
  return std::pair<Routed, std::string>{std::move(a), std::move(b.inner)};
}

Result<std::shared_ptr<SshSession>> VfsRouter::session(std::string_view host) {
  auto s = pools.ssh.get(host);
  if (!s)
    return fail(
        Error("Not connected to " + std::string(host) + ". Open the location again or press Ctrl+Shift+S to connect."));
  // A lost session is refused but stays in the pool. The answer holds for this moment only; the
  // connection can still drop while the caller uses it.
  if (!s->alive())
    return fail(Error("Connection to " + std::string(host) + " lost. Open the location again to reconnect."));
  return s;
}

Result<std::shared_ptr<DriveSession>> VfsRouter::drive(std::string_view account) {
  auto s = pools.drive.get(account);
  if (!s)
    return fail(
        Error("Not connected to Google Drive as " + std::string(account) + ". Open the location again to connect."));
  if (!s->signed_in())
    return fail(Error("Google Drive sign-in has expired or was revoked. Sign in again from Edit Server"));
  return s;
}

Result<vfs::FileSystemPtr> VfsRouter::archive(const std::string& archive_path) {
  // Held from lookup to insertion, so two threads asking for the same archive cannot both open it.
  std::unique_lock lock(archives_mu_);
  vfs::FileSystemPtr found;
  for (auto it = archives_.begin(); it != archives_.end(); ++it) {
    if (it->first == archive_path) {
      // A hit is taken out and appended again below, which keeps the front of the vector the least
      // recently used.
      found = std::move(it->second);
      archives_.erase(it);
      break;
    }
  }
  if (!found) {
    if (!open_archive_) return fail(Error(not_in_this_build("Archives")));
    // A failed open returns before anything is inserted, so the cache is unchanged and the next
    // call tries again.
    found = TRY(open_archive_(archive_path));
  }
  archives_.emplace_back(archive_path, found);
  std::vector<std::pair<std::string, vfs::FileSystemPtr>> evicted;  // released after the lock
  // With 8 archives cached, a new one makes 9 and the front one goes. Whoever still holds an
  // evicted back end keeps it alive.
  while (archives_.size() > kArchiveCacheSize) {
    evicted.push_back(std::move(archives_.front()));
    archives_.erase(archives_.begin());
  }
  // Needed explicitly: `evicted` is declared after `lock` and so destroyed before it, which would
  // run the back ends' destructors with the mutex held.
  lock.unlock();
  return found;
}

std::vector<std::string> VfsRouter::cached_archives() const {
  std::lock_guard lock(archives_mu_);
  std::vector<std::string> out;
  for (const auto& entry : archives_) out.push_back(entry.first);
  return out;
}

Result<void> VfsRouter::disconnect(std::string_view key, std::stop_token stop) {
  // Prefixes are tried first and whatever matches none is taken as an SSH host: "s3:7" removes id
  // "7" from the S3 pool. A key with no session also succeeds.
  for (SavedKind kind : kSavedKinds) {
    if (!key.starts_with(key_prefix(kind))) continue;
    std::string_view id = key.substr(key_prefix(kind).size());
    with_saved(kind, [&](auto& pool, auto&) { pool.remove(id); });
    return {};
  }
  if (std::string_view drive = kind_of(Service::drive).key_prefix; key.starts_with(drive)) {
    pools.drive.remove(key.substr(drive.size()));
    return {};
  }
  // The session ends now even while operations hold it: whatever waits for its server is answered with
  // the lost connection, so a server that stopped answering holds nobody past a disconnect. The session is
  // gone from the pool either way, so a failed close changes nothing for the caller.
  if (auto removed = pools.ssh.remove(key)) (void)removed->close(stop);
  return {};
}

std::optional<RemoteState> VfsRouter::remote_state(const Location& location) {
  auto parsed = location.form();
  if (!parsed) return std::nullopt;
  // Asks through the same lookup as routing, so false covers both a server never connected and one
  // whose connection was lost.
  if (auto* l = std::get_if<Ssh>(&*parsed)) return RemoteState{Service::ssh, session(l->host).has_value()};
  if (auto* l = std::get_if<GDrive>(&*parsed)) return RemoteState{Service::drive, drive(l->account).has_value()};
  if (auto* l = std::get_if<Server>(&*parsed)) {
    bool connected = with_saved(l->kind, [&](auto& pool, auto&) { return pool.session(l->id).has_value(); });
    // The dereference relies on the table row of every saved kind naming a service.
    return RemoteState{*kind_of(l->kind).service, connected};
  }
  return std::nullopt;
}

}  // namespace tovrel::router
