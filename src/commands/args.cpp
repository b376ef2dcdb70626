#include "commands/args.hpp"

#include <nlohmann/json.hpp>

namespace tovrel::commands {

const Json* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

}  // namespace tovrel::commands
