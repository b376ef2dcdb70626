#pragma once
// Commands that read from or write to locations given by text (a destination, dropped or marked paths,
// folders to compare) connect those locations' servers first, as opening them in a tab would, so that a
// saved server not yet opened in this run works as a destination too. A server that cannot be connected
// refuses the command with that server's failure record: its service and kind, not a bare text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "router/vfs_router.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

// Connects the servers of `locations` in order; the refusal of the first that fails, else nothing.
std::optional<Answer> connect_locations(router::VfsRouter& router, const std::vector<router::Location>& locations);

// The failure record of an error about `location`, classified for its server when it is on one.
Failure located_failure(router::VfsRouter& router, const router::Location& location, const Error& error);

}  // namespace tovrel::commands
