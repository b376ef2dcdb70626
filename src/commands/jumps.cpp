#include "commands/jumps.hpp"

#include <nlohmann/json.hpp>

#include "core/pending.hpp"
#include "jumps/jumps.hpp"

namespace tovrel::commands {

void register_jumps(Dispatcher& d) {
  d.add_async("jump_remove", [](Call& call) -> Answer {
    auto store = call.state<jumps::Jumps>("jumps");
    return answer(store->remove(call.arg<std::string>("path")));
  });
  d.add_async("jump_clear", [](Call& call) -> Answer {
    auto store = call.state<jumps::Jumps>("jumps");
    return answer(store->clear());
  });
}

namespace locations {

void jump_add(Call& call, std::string path) {
  std::shared_ptr<jumps::Jumps> store;
  try {
    store = call.state<jumps::Jumps>("jumps");
  } catch (const ArgsError&) {
    return;
  }
  core::spawn_pending([store = std::move(store), path = std::move(path)] { jumps::record_visit(*store, path); });
}

}  // namespace locations

}  // namespace tovrel::commands
