#include "app/headless.hpp"

#include "app/bridge.hpp"
#include "app/setup.hpp"
#include "config/json_file.hpp"
#include "core/json_text.hpp"

namespace tovrel::app {

Headless::Headless(std::filesystem::path config_dir, commands::Events& events)
    : config_dir_(std::move(config_dir)), events_(events) {
  (void)config::create_folders(config_dir_);  // a folder that cannot be made fails at its first use
  tidy_config_folder(config_dir_);
  // The same shared objects and commands as a window's (app/setup.cpp registers them), without the
  // folder watcher.
  SharedObjectsInput input;
  input.config_dir = config_dir_;
  input.events = &events_;
  register_shared_objects(registry_, input);
  register_commands(dispatcher_);
  host_.registry = &registry_;
  host_.events = &events_;
}

Headless::~Headless() { finish_pending_writes(); }

namespace {

// Callers read the answer as a tree: parts written ahead as text are parsed back.
commands::ReplyFn readable(commands::ReplyFn reply) {
  return [reply = std::move(reply)](commands::Reply r) {
    core::materialize(r.value);
    reply(std::move(r));
  };
}

}  // namespace

void Headless::call(const std::string& name, Json args, commands::ReplyFn reply) {
  auto answer = readable(std::move(reply));
  if (!dispatcher_.dispatch(name, std::move(args), host_, answer))
    answer(commands::Reply::shell_error(commands::unknown_command(name)));
}

void Headless::call_text(const std::string& name, std::string_view body, commands::ReplyFn reply) {
  auto answer = readable(std::move(reply));
  if (!dispatcher_.dispatch(name, command_arguments(body), host_, answer))
    answer(commands::Reply::shell_error(commands::unknown_command(name)));
}

}  // namespace tovrel::app
