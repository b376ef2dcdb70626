#pragma once
// The handlers of making and extracting archives: create_archive, compress_folders, extract_archives.
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

void register_archives(Dispatcher& d);

}  // namespace tovrel::commands
