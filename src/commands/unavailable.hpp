#pragma once
// Every command of the web view, registered with its mode (synchronous or not) and the shape of its
// arguments, answering a Failure that says the command is not available in this build. Features
// replace these entries with their real handlers when they register afterwards.
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"

namespace tovrel::commands {

void register_unavailable(Dispatcher& d);

// The message of a command that is not built yet.
std::string unavailable_message(std::string_view command);

// The names of every command of the web view (148), in the order of the catalogue.
std::vector<std::string> all_command_names();

}  // namespace tovrel::commands
