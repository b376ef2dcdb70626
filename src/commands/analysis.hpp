#pragma once
// The folder analysis commands: folder_usage, folder_report, compare_folders, apply_comparison.
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

void register_analysis(Dispatcher& d);

}  // namespace tovrel::commands
