#pragma once
// The commands of the clipboard mark and its paste, the duplicate, drops from other applications and
// file lists on the system clipboard.
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

// mark_clipboard, paste_conflicts, paste_clipboard, duplicate_items, external_conflicts,
// external_transfer, export_native_clipboard, import_native_clipboard.
void register_clipboard(Dispatcher& d);

}  // namespace tovrel::commands
