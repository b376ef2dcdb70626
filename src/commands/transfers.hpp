#pragma once
// The commands that copy and move entries of a tab (with their conflict preflight) and retry a finished
// transfer's pending entries.
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

// transfer_conflicts, transfer_items, retry_operation.
void register_transfers(Dispatcher& d);

}  // namespace tovrel::commands
