#include "commands/all.hpp"

#include "commands/config.hpp"
#include "commands/locations.hpp"
#include "commands/operations.hpp"
#include "commands/unavailable.hpp"

namespace tovrel::commands {

void register_all(Dispatcher& d) {
  register_unavailable(d);  // first: the real registrations below replace these entries
  register_config(d);
  register_locations(d);
  register_operations(d);
}

}  // namespace tovrel::commands
