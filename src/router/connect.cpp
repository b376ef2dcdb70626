// Connecting remote locations on demand. Every connect holds `connect_lock_` from its first look at the
// pool until the new session is in it, so at most one connect runs at a time and two navigations to
// the same server open one session. The opening itself runs by core::run_blocking: a stopped caller is
// answered at once, the opening is told to stop, and a session it makes late is dropped.
#include "core/blocking.hpp"
#include "router/kinds.hpp"
#include "router/vfs_router.hpp"

namespace tovrel::router {

Result<void> VfsRouter::ensure_connected(const Location& location, std::stop_token stop) {
  auto parsed = TRY(location.form());
  if (auto* l = std::get_if<Ssh>(&parsed)) return connect(std::string(l->host), stop);
  if (auto* l = std::get_if<GDrive>(&parsed)) return connect_drive(std::string(l->account), stop);
  if (auto* l = std::get_if<Server>(&parsed)) return connect_saved(l->kind, std::string(l->id), stop);
  return {};
}

std::optional<VfsRouter::ConnectFailure> VfsRouter::connect_all(const std::vector<std::string>& locations,
                                                                std::stop_token stop) {
  return connect_all(std::vector<Location>(locations.begin(), locations.end()), stop);
}

std::optional<VfsRouter::ConnectFailure> VfsRouter::connect_all(const std::vector<Location>& locations,
                                                                std::stop_token stop) {
  for (const auto& location : locations)
    if (auto connected = ensure_connected(location, stop); !connected)
      return ConnectFailure{location, std::move(connected).error()};
  return std::nullopt;
}

Result<void> VfsRouter::connect(const std::string& host, std::stop_token stop) {
  if (session(host)) return {};
  if (!connectors_.ssh_profile || !connectors_.ssh) return fail(Error(not_in_this_build("SSH connections")));
  auto profile = TRY(connectors_.ssh_profile(host));

  auto guard = connect_lock_.acquire(stop);
  if (!guard) return fail(Error::cancelled());
  auto present = pools.ssh.get(host);
  if (present && present->alive()) return {};

  auto open = connectors_.ssh;
  auto fresh = TRY(core::run_blocking([open, profile](std::stop_token token) { return open(profile, token); }, stop));
  auto replaced = pools.ssh.insert(host, std::move(fresh));
  replaced.reset();  // a dead session ends with its last holder
  return {};
}

Result<void> VfsRouter::test_connection(const SshProfile& profile, std::stop_token stop) {
  if (!connectors_.ssh) return fail(Error(not_in_this_build("SSH connections")));
  auto open = connectors_.ssh;
  auto session = TRY(core::run_blocking([open, profile](std::stop_token token) { return open(profile, token); }, stop));
  (void)session->close(stop);  // the outcome of the close does not matter to the test
  return {};
}

Result<void> VfsRouter::connect_drive(const std::string& account, std::stop_token stop) {
  auto guard = connect_lock_.acquire(stop);
  if (!guard) return fail(Error::cancelled());
  if (drive(account)) return {};
  if (!connectors_.drive_client_config || !connectors_.drive_refresh_token || !connectors_.drive)
    return fail(Error(not_in_this_build("Google Drive connections")));

  auto config = connectors_.drive_client_config();
  if (!config) return fail(Error("Google Drive is not set up in this build of Tovrel"));

  auto load_token = connectors_.drive_refresh_token;
  auto open = connectors_.drive;
  auto fresh = TRY(core::run_blocking(
      [load_token, open, account, config = *config](std::stop_token token) -> Result<std::shared_ptr<DriveSession>> {
        auto refresh = TRY(load_token(account, token));
        if (!refresh) return fail(Error("Not signed in to Google Drive as " + account + ". Sign in from Edit Server"));
        auto session = TRY(open(config, *refresh, token));
        TRY(session->account(token));
        return session;
      },
      stop));
  pools.drive.insert(account, std::move(fresh));
  return {};
}

template <class T>
Result<void> VfsRouter::connect_pooled(
    Pool<T>& pool, SavedKind kind, const std::string& id,
    const std::function<Result<std::shared_ptr<T>>(const std::string&, std::stop_token)>& open, std::stop_token stop) {
  auto guard = connect_lock_.acquire(stop);
  if (!guard) return fail(Error::cancelled());
  if (pool.session(id)) return {};
  if (!open) return fail(Error(not_in_this_build(std::string(label(kind)) + " connections")));
  std::string target = std::string(key_prefix(kind)) + id;
  auto fresh = TRY(core::run_blocking([open, target](std::stop_token token) { return open(target, token); }, stop));
  pool.insert(id, std::move(fresh));
  return {};
}

Result<void> VfsRouter::connect_saved(SavedKind kind, const std::string& id, std::stop_token stop) {
  return with_saved(kind, [&](auto& pool, auto& open) { return connect_pooled(pool, kind, id, open, stop); });
}

}  // namespace tovrel::router
