#pragma once
// The refresh commands: the web view's answer to "fs-changed" (refresh_dirs), reading every listed tab
// again (refresh_all) and one tab with its files (tab_listing).
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

// refresh_dirs, refresh_all, tab_listing.
void register_refresh(Dispatcher& d);

}  // namespace tovrel::commands
