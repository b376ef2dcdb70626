#include "commands/all.hpp"

#include "commands/config.hpp"
#include "commands/locations.hpp"
#include "commands/operations.hpp"

namespace tovrel::commands {

void register_all(Dispatcher& d) {
  register_config(d);
  register_locations(d);
  register_operations(d);
}

}  // namespace tovrel::commands
