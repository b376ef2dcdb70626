/*
 * Connects the servers a command needs and turns the first failure into that command's refusal.
 */
#include "commands/connected.hpp"

namespace tovrel::commands {

std::optional<Answer> connect_locations(router::VfsRouter& router, const std::vector<router::Location>& locations) {
  auto failed = router.connect_all(locations);
  if (!failed) return std::nullopt;
  return std::unexpected(located_failure(router, failed->location, failed->error));
}

Failure located_failure(router::VfsRouter& router, const router::Location& location, const Error& error) {
  // Without a remote state the location has no server to name, so the plain error is kept.
  const auto remote = router.remote_state(location);
  if (!remote) return Failure::from(error);
  return Failure::remote(remote->service, error, remote->connected);
}

}  // namespace tovrel::commands
