#pragma once
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

// Registers every command of the program with the dispatcher.
void register_all(Dispatcher& d);

}  // namespace tovrel::commands
