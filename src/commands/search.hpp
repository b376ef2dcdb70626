#pragma once
// The search commands: streamed searches, stopping a tab's walk, snapshot indexes, and the library of
// saved searches and collections.
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

void register_search(Dispatcher& d);

}  // namespace tovrel::commands
