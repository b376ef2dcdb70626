#include "app/headless.hpp"

#include "commands/all.hpp"
#include "config/config.hpp"
#include "router/vfs_router.hpp"
#include "state/backend.hpp"

namespace tovrel::app {

Headless::Headless(std::filesystem::path config_dir, commands::Events& events)
    : config_dir_(std::move(config_dir)) {
  std::error_code ec;
  std::filesystem::create_directories(config_dir_, ec);
  // The backend state owns the location router; commands that only route reach it directly too.
  auto locations = router::VfsRouter::create();
  registry_.put(std::make_shared<state::Backend>(locations));
  registry_.put(locations);
  registry_.put(std::make_shared<config::Config>(config::Config::at(config_dir_)));
  commands::register_all(dispatcher_);
  host_.registry = &registry_;
  host_.events = &events;
}

void Headless::call(const std::string& name, Json args, commands::ReplyFn reply) {
  if (!dispatcher_.dispatch(name, std::move(args), host_, reply))
    reply(commands::Reply::shell_error(commands::unknown_command(name)));
}

}  // namespace tovrel::app
