/*
 * Builds the window's session from its panes and terminal lists, stores it, and hands out restored
 * terminals. A save takes the session lock first, then the backend's state lock while the session
 * is copied, and writes the file with only the session lock still held.
 */
#include "commands/sessions.hpp"

#include <nlohmann/json.hpp>
#include <stop_token>
#include <utility>

#include "config/workspace_store.hpp"
#include "core/json_read.hpp"

namespace tovrel::commands {

// The first list that fails ends the read through TRY, so a half-filled map is never returned. An
// empty object gives an empty map.
Result<session::TerminalMap> ArgReader<session::TerminalMap>::read(const Json& v) {
  if (!v.is_object()) return fail(json_read::invalid_type(v, "a map"));
  session::TerminalMap out;
  for (const auto& [id, value] : v.items()) out[id] = TRY(session::read_terminals(value));
  return out;
}

namespace workspaces {

std::expected<session::Workspace, Failure> open_tabs(state::Backend& backend) {
  auto slot = backend.state.lock();
  if (!*slot) return std::unexpected(Failure::from(std::string(state::kStateNotInitialized)));
  // The session is returned by value, so the caller can use it after the state lock is gone.
  return session::Workspace::from(**slot);
}

std::optional<session::Workspace> open_tabs_with_terminals(state::Backend& backend, session::Sessions& sessions,
                                                           const std::optional<session::TerminalMap>& terminals) {
  auto slot = backend.state.lock();
  if (!*slot) return std::nullopt;
  if (terminals) return session::Workspace::with_terminals(**slot, *terminals);
  // The backend state's lock is held first, then the live lists' for the copy.
  return session::Workspace::with_terminals(**slot, sessions.live_terminals());
}

}  // namespace workspaces

void register_sessions(Dispatcher& d) {
  d.add_async("save_session", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto sessions = call.state<session::Sessions>("sessions");
    auto store = call.state<tovrel::workspaces::Workspaces>("store");
    auto terminals = call.opt<session::TerminalMap>("terminals");

    // Saves and workspace switches run one at a time, in the order they asked.
    auto guard = sessions->session_lock.acquire(std::stop_token{});
    // Must come before the snapshot: the next call passes no terminals and so reads these lists
    // back from sessions. When the page sent none, the lists already there are saved.
    if (terminals) sessions->set_live_terminals(std::move(*terminals));
    auto current = workspaces::open_tabs_with_terminals(*backend, *sessions, std::nullopt);
    if (!current) return Json(nullptr);  // no state yet: nothing to store
    auto saved = blocking([&] { return store->save_tabs(session::to_json(*current)); });
    if (!saved) return std::unexpected(saved.error());
    return Json(nullptr);
  });

  d.add_async("take_restored_terminals", [](Call& call) -> Answer {
    auto sessions = call.state<session::Sessions>("sessions");
    return session::to_json(sessions->take_restored_terminals());
  });
}

}  // namespace tovrel::commands
