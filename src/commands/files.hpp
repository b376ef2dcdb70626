#pragma once
// The commands that take items away from their folders and bring them back from the trash
// (files/trash.hpp).
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

// delete_items, trash_items, trash_paths, restore_items, empty_trash.
void register_files(Dispatcher& d);

}  // namespace tovrel::commands
