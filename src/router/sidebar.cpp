// Places, volumes and the computers and servers of the sidebar. Only the local back end does I/O here:
// remote sessions answer from what they stored when they connected.
#include "router/kinds.hpp"
#include "router/location.hpp"
#include "router/vfs_router.hpp"

namespace tovrel::router {

// Makes a back end's bare paths into full locations by putting the given scheme and host, account
// or server part before them.
std::vector<vfs::Place> prefixed_places(vfs::FileSystem& backend, std::string_view prefix, std::stop_token stop) {
  auto out = backend.places(stop);
  for (auto& place : out) place.path = prefixed(prefix, place.path);
  return out;
}

// Local places come first, followed by one entry for each connected SSH host and Drive account.
// Saved servers are not added here; devices lists them.
std::vector<vfs::Place> VfsRouter::places(std::stop_token stop) {
  auto out = prefixed_places(*local_, kLocalScheme, stop);
  for (const auto& [host, session] : pools.ssh.entries()) {
    if (!connected(*session)) continue;
    auto home = session->home_dir(stop);
    // A host whose home folder cannot be told is left out, so that one bad session does not spoil
    // the whole list.
    if (!home) continue;
    out.push_back({"network", host, prefixed("ssh://" + host, *home)});
  }
  for (const auto& [account, session] : pools.drive.entries()) {
    if (!connected(*session)) continue;
    out.push_back({"network", account, "gdrive://" + account + "/My Drive"});
  }
  return out;
}

std::vector<vfs::Volume> VfsRouter::volumes(std::stop_token stop) {
  auto out = local_->volumes(stop);
  for (auto& volume : out) volume.path = local_location(volume.path);
  return out;
}

// Expects the lists that places and volumes return, with paths already in location form, because
// they are compared and parsed as such below.
std::vector<Device> VfsRouter::devices(const std::vector<vfs::Place>& places, const std::vector<vfs::Volume>& volumes,
                                       std::stop_token stop) {
  std::vector<Device> out;

  // This computer: home first, then the volumes that neither hold the home folder nor are the root,
  // then the file-system root.
  Device computer{std::string(kind_named("local")->name), "local", host_name_().value_or("This Computer"), true, {}};
  std::optional<Location> home;
  std::optional<vfs::Place> root;
  for (const auto& place : places) {
    if (place.kind == "home") {
      // The first home is remembered for the volume test below; further ones are still listed.
      if (!home) home.emplace(place.path);
      computer.roots.push_back(place);
    } else if (place.kind == "root") {
      // The first root is held back so that it can be added after the volumes.
      if (!root) {
        root = place;
      } else {
        computer.roots.push_back(place);
      }
    }
  }
  for (const auto& volume : volumes) {
    // Skips a volume that holds the home folder, since the home entry already leads there: with
    // home at /home/u, a volume mounted at /home is dropped.
    if (home && is_within(*home, Location(volume.path))) continue;
    if (root && volume.path == root->path) continue;
    computer.roots.push_back({"volume", volume.name, volume.path});
  }
  if (root) computer.roots.push_back(*root);
  out.push_back(std::move(computer));

  const auto& ssh = kind_of(Service::ssh);
  // Unlike places, this also lists pooled sessions that have lost their connection, with the
  // connected flag false, so they stay visible in the sidebar.
  for (const auto& [host, s] : pools.ssh.entries())
    out.push_back(
        {std::string(ssh.name), host, host, connected(*s), prefixed_places(*s, std::string(ssh.scheme) + host, stop)});
  const auto& drive = kind_of(Service::drive);
  for (const auto& [account, s] : pools.drive.entries())
    out.push_back({std::string(drive.name), std::string(drive.key_prefix) + account, account, connected(*s),
                   prefixed_places(*s, std::string(drive.scheme) + account, stop)});
  for (SavedKind kind : kSavedKinds) {
    // The generic lambda is built for each pool's session type, which is how shown_name picks the
    // bucket, endpoint or FTP host.
    with_saved(kind, [&](auto& pool, auto&) {
      for (const auto& [id, s] : pool.entries())
        out.push_back({std::string(kind_of(kind).name), std::string(key_prefix(kind)) + id, shown_name(*s),
                       connected(*s), prefixed_places(*s, uri_prefix(kind, id), stop)});
    });
  }
  return out;
}

}  // namespace tovrel::router
