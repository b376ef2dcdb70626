#pragma once
// The desktop commands: opening entries and paths with their default applications, the applications
// that can open a selection and opening with one of them, a terminal in a tab's folder, clipboard text,
// and the small requests of the page that other desktop systems serve.
#include "commands/dispatcher.hpp"

namespace tovrel::commands {

void register_desktop(Dispatcher& d);

}  // namespace tovrel::commands
