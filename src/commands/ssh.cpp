/*
 * Lists the SSH profiles, tests a connection to one of them and drops a live connection. Listing
 * and testing run inside blocking; only a failed test is reported as a failure of the ssh service.
 */
#include "commands/ssh.hpp"

#include <nlohmann/json.hpp>

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "router/ssh_backend.hpp"
#include "router/vfs_router.hpp"

namespace tovrel::commands {

namespace ssh {

Json to_json(const router::SshProfile& p) {
  Json out = Json::object();
  out["alias"] = p.alias;
  out["host"] = p.host;
  out["user"] = p.user;
  out["port"] = p.port;
  out["identity_file"] = p.identity_file ? Json(*p.identity_file) : Json(nullptr);
  return out;
}

}  // namespace ssh

void register_ssh(Dispatcher& d) {
  d.add_async("get_ssh_configs", [](Call&) -> Answer {
    auto profiles = blocking([] { return router::ssh_profiles(); });
    if (!profiles) return std::unexpected(profiles.error());
    Json out = Json::array();
    for (const auto& p : *profiles) out.push_back(ssh::to_json(p));
    return out;
  });

  d.add_async("test_ssh_connection", [](Call& call) -> Answer {
    auto router = call.state<router::VfsRouter>("backend");
    // Surrounding blanks are dropped before the lookup, so " box " finds the profile "box".
    std::string host(text::trim(call.arg<std::string>("host")));
    // Lookup and connection share one blocking call. If the lookup fails, TRY leaves before any
    // connection is tried, and that error is reported the same way as a failed connection.
    auto tested = blocking([&]() -> Result<void> {
      auto profile = TRY(router::ssh_profile(host));
      return router->test_connection(profile, {});
    });
    if (!tested) return std::unexpected(Failure::remote(failure::Service::ssh, tested.error(), false));
    return Json(nullptr);
  });

  d.add_async("disconnect_ssh", [](Call& call) -> Answer {
    auto router = call.state<router::VfsRouter>("backend");
    auto host = call.arg<std::string>("host");
    return answer(router->disconnect(host));
  });
}

}  // namespace tovrel::commands
