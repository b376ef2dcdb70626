#pragma once
// The window's connection to the system clipboard: GTK's CLIPBOARD selection of the default display.
// Its work runs on the GTK main loop; a caller on any other thread waits for the answer (bounded), so
// the main loop must be running. Never call it on the main thread itself.
#include <memory>

#include "core/result.hpp"
#include "desktop/clipboard.hpp"

namespace tovrel::app {

// The connection; without a display, the clipboard's "not supported" message.
Result<std::shared_ptr<desktop::Selection>> gtk_clipboard();

}  // namespace tovrel::app
