#pragma once
// The backend without a window: the shared objects and the dispatcher with every command, for tests
// and tools that call commands by name exactly as the web view does. The shared objects and commands
// are those of a window: app/setup.cpp registers them for both (register_shared_objects,
// register_commands).
#include <filesystem>
#include <memory>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace tovrel::app {

class Headless {
 public:
  // `config_dir` is the configuration folder (created when missing, tidied as at a window's start);
  // `events` receives global events.
  Headless(std::filesystem::path config_dir, commands::Events& events);
  // Waits for the writes that commands started and did not wait for (finish_pending_writes).
  ~Headless();
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  const std::filesystem::path& config_dir() const { return config_dir_; }
  commands::Dispatcher& dispatcher() { return dispatcher_; }
  commands::Registry& registry() { return registry_; }
  commands::Host& host() { return host_; }

  // Dispatches one call; an unknown name is answered at once with the shell's error text.
  void call(const std::string& name, Json args, commands::ReplyFn reply);
  // The same with the arguments as the page writes them, read as a window reads them.
  void call_text(const std::string& name, std::string_view body, commands::ReplyFn reply);

 private:
  std::filesystem::path config_dir_;
  commands::TextFormEvents events_;
  commands::Registry registry_;
  commands::Dispatcher dispatcher_;
  commands::Host host_;
};

}  // namespace tovrel::app
