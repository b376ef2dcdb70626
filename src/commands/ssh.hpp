#pragma once
// The SSH hosts of the user's configuration, a test connection to one, and dropping a server's live
// connection.
#include "commands/dispatcher.hpp"
#include "core/json.hpp"
#include "router/sessions.hpp"

namespace tovrel::commands {

namespace ssh {
// {"alias", "host", "user", "port", "identity_file"} in this order; the identity file null when absent.
Json to_json(const router::SshProfile& profile);
}  // namespace ssh

// get_ssh_configs, test_ssh_connection, disconnect_ssh.
void register_ssh(Dispatcher& d);

}  // namespace tovrel::commands
