/*
 * Answers queries on the shared jump list, removes entries from it, and lets other commands record
 * visits. The commands fail when no list is registered, whereas jump_add then does nothing, so
 * recording stays optional for its callers.
 */
#include "commands/jumps.hpp"

#include <nlohmann/json.hpp>

#include "jumps/jumps.hpp"
#include "jumps/matching.hpp"
#include "router/location.hpp"

namespace tovrel::commands {

namespace {

// Answers per tier of a jump query.
constexpr std::size_t kJumpLimit = 20;

}  // namespace

void register_jumps(Dispatcher& d) {
  d.add_async("jump_query", [](Call& call) -> Answer {
    auto store = call.state<jumps::Jumps>("jumps");
    auto query = call.arg<std::string>("query");
    auto near = call.opt<std::string>("near");
    // Stays empty when the page sends no "near", and the query then runs without a server.
    std::optional<std::string> server;
    if (near) server = router::Location(*near).server_key();
    return answer(store->query(jumps::matching::keywords(query), server, kJumpLimit),
                  [](const std::vector<jumps::Jumps::Match>& found) {
                    // Starting from an array makes a query without matches answer [] and not null.
                    // A match on "/srv/data" with the range 5 to 9 becomes {"path": "/srv/data",
                    // "matches": [[5, 9]]}.
                    Json out = Json::array();
                    for (const auto& m : found) {
                      Json ranges = Json::array();
                      for (const auto& [start, end] : m.matches) ranges.push_back(Json::array({start, end}));
                      Json one = Json::object();
                      one["path"] = m.path;
                      one["matches"] = std::move(ranges);
                      out.push_back(std::move(one));
                    }
                    return out;
                  });
  });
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

void jump_add(Call& call, router::Location path) {
  std::shared_ptr<jumps::Jumps> store;
  // state() throws when the object is missing. Catching that here keeps an absent list from
  // failing the command that reports the visit.
  try {
    store = call.state<jumps::Jumps>("jumps");
  } catch (const ArgsError&) {
    return;
  }
  jumps::record_visit_soon(store, path);
}

}  // namespace locations

}  // namespace tovrel::commands
