#pragma once
// The commands that make new items in the folder of a tab and list the user's templates
// (files/create.hpp).
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

// create_directory, create_folder_path, templates, create_file.
void register_create(Dispatcher& d);

}  // namespace tovrel::commands
