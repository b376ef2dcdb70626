/*
 * Registers the undo command, which reads no arguments: files::undo works on the backend with the
 * app handle, and its outcome or error becomes the answer.
 */
#include "commands/undo.hpp"

#include <nlohmann/json.hpp>

#include "commands/operations.hpp"
#include "files/undo.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

void register_undo(Dispatcher& d) {
  d.add_async("undo", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto outcome = files::undo(*backend, app_handle(call.app()));
    if (!outcome) return std::unexpected(Failure::from(outcome.error()));
    return files::to_json(*outcome);
  });
}

}  // namespace tovrel::commands
