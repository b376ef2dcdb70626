/*
 * Wraps a ready JSON value as call arguments and finds them by key.
 */
#include "commands/args.hpp"

#include <nlohmann/json.hpp>

namespace tovrel::commands {

Args::Args(std::string command, Json args) : command_(std::move(command)) {
  auto text = std::make_shared<json_read::Parsed<Json>>();
  text->value = std::move(args);
  text_ = std::move(text);
}

const Json* Args::find(std::string_view key) const {
  const Json& args = json();
  // Arguments that are not an object count as having no keys.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace tovrel::commands
