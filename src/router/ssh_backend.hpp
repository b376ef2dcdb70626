#pragma once
// The SSH back end as the router's connectors open it: the user's ssh configuration for profiles, and
// the SFTP session of a host wrapped as the session the router's pool holds.
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "router/sessions.hpp"

namespace tovrel::router {

// Every host alias of the user's ssh configuration, described, in file order.
Result<std::vector<SshProfile>> ssh_profiles();
// The profile of a host from the user's ssh configuration (the default profile for other names).
Result<SshProfile> ssh_profile(const std::string& host);
// Connects the profile's alias over the user's own ssh (20 seconds at most).
Result<std::shared_ptr<SshSession>> open_ssh(const SshProfile& profile, std::stop_token stop);
// Sets the SSH connectors of `connectors`.
void add_ssh(Connectors& connectors);

}  // namespace tovrel::router
