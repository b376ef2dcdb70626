#pragma once
// The jump list commands and the recording of visits.
#include <string>

#include "commands/dispatcher.hpp"
#include "router/location.hpp"

namespace tovrel::commands {

// jump_query, jump_remove, jump_clear.
void register_jumps(Dispatcher& d);

namespace locations {

// Records a visit of `path` in the registered jump list in a detached task; nobody waits for it and its
// failures only reach standard error. Nothing happens when no jump list is registered.
void jump_add(Call& call, router::Location path);

}  // namespace locations

}  // namespace tovrel::commands
