#include "commands/all.hpp"

#include "commands/config.hpp"
#include "commands/devices.hpp"
#include "commands/jumps.hpp"
#include "commands/locations.hpp"
#include "commands/navigation.hpp"
#include "commands/operations.hpp"
#include "commands/sessions.hpp"
#include "commands/unavailable.hpp"

namespace tovrel::commands {

void register_all(Dispatcher& d) {
  (void)d;  // features register their commands here as they are built
  register_unavailable(d);  // first: the real registrations below replace these entries
  register_config(d);
  register_locations(d);
  register_operations(d);
  register_devices(d);
  register_navigation(d);
  register_jumps(d);
  register_sessions(d);
}

}  // namespace tovrel::commands
