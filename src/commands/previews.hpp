#pragma once
// Handlers of the preview commands: preview_text, preview_bytes, save_text and thumbnail.
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

void register_previews(Dispatcher& d);

}  // namespace tovrel::commands
