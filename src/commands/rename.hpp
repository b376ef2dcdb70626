#pragma once
// The renaming commands (files/rename.hpp).
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

// rename_item, rename_batch, rename_preview.
void register_rename(Dispatcher& d);

}  // namespace tovrel::commands
