#pragma once
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

// load_config, save_settings, save_keymaps.
void register_config(Dispatcher& d);

}  // namespace tovrel::commands
