#include "commands/all.hpp"

namespace tovrel::commands {

void register_all(Dispatcher& d) {
  (void)d;  // features register their commands here as they are built
}

}  // namespace tovrel::commands
