#pragma once
// The reading commands that describe items (files/props.hpp).
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

// properties, measure, folder_size.
void register_props(Dispatcher& d);

}  // namespace tovrel::commands
