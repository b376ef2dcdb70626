#pragma once
// The commands that make symbolic links and set permission bits (files/links.hpp).
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

// make_links, set_permissions.
void register_links(Dispatcher& d);

}  // namespace tovrel::commands
