#pragma once
// The undo command (files/undo.hpp).
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

// undo.
void register_undo(Dispatcher& d);

}  // namespace tovrel::commands
