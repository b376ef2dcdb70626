/*
 * Connects the page's tab and pane commands to the navigation functions, which change the
 * backend's state. Commands that change a pane's tabs get their answer through a callback:
 * navigation shows the changed pane, and it is written as text on the spot. Making a tab or a pane
 * active needs no callback. Opening a tab also records its folder in the jump list, once the pane
 * has been written.
 */
#include "commands/tabs.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "commands/jumps.hpp"
#include "commands/operations.hpp"  // the reader of pane ids
#include "config/session.hpp"
#include "core/json_text.hpp"
#include "router/location.hpp"
#include "state/backend.hpp"
#include "state/text.hpp"

namespace tovrel::commands {

namespace nav = tovrel::navigation;

namespace {

// Runs a tab function that shows its pane under the lock, and answers that pane written as text there:
// the tabs it changed whole, the others by reference to what the page holds.
template <class Run>
Answer pane_answer(Run run) {
  // The text is made inside the callback because the pane is only lent for that moment. Should run
  // succeed without calling it, the answer stays null.
  Json written;
  auto done = run([&written](const state::PaneState& pane) { written = state::answer_text(pane); });
  if (!done) return std::unexpected(Failure::from(done.error()));
  return written;
}

}  // namespace

Json pane_json(const state::PaneState& pane) { return state::json_text(pane); }

void register_tabs(Dispatcher& d) {
  d.add_async("new_tab", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto path = call.arg<std::string>("path");
    // The folder the new tab listed (it is added last) is a visit of the jump list.
    std::optional<router::Location> opened;
    // Wraps the callback to note the new tab's folder on the way. It still has to call see, or the
    // answer would be null.
    auto answered = pane_answer([&](const nav::SeePane& see) {
      return nav::new_tab(*backend, pane, path, [&](const state::PaneState& shown) {
        // back() on an empty list is undefined, hence the test. The path is copied, since the pane
        // is out of reach once the callback returns.
        if (!shown.tabs.empty()) opened = shown.tabs.back().current_path;
        see(shown);
      });
    });
    // Runs after new_tab has returned, outside its callback, and only on success: a tab that
    // failed to open leaves no visit behind.
    if (answered && opened) locations::jump_add(call, *opened);
    return answered;
  });

  d.add_async("close_tab", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto sessions = call.state<session::Sessions>("sessions");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    return pane_answer([&](const nav::SeePane& see) { return nav::close_tab(*backend, *sessions, pane, tab_id, see); });
  });

  d.add_async("reopen_tab", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto sessions = call.state<session::Sessions>("sessions");
    auto pane = call.arg<state::PaneId>("paneId");
    return pane_answer([&](const nav::SeePane& see) { return nav::reopen_tab(*backend, *sessions, pane, see); });
  });

  d.add_async("set_active_tab", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    // Answers with the JSON of what set_active_tab returned, not with a written pane, so
    // pane_answer is not used.
    auto active = nav::set_active_tab(*backend, pane, tab_id);
    if (!active) return std::unexpected(Failure::from(active.error()));
    return nav::to_json(*active);
  });

  d.add_async("reorder_tab", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    // Required here, while move_tab accepts a missing index and passes it on as an empty optional.
    auto index = call.arg<std::uint64_t>("index");
    return pane_answer([&](const nav::SeePane& see) { return nav::reorder_tab(*backend, pane, tab_id, index, see); });
  });

  d.add_async("move_tab", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto index = call.opt<std::uint64_t>("index");
    // Two panes change, and pane_answer holds just one, so the answer is built by hand as an
    // array: the text of from first, that of to second. Both are written in one callback and so
    // show the same state.
    Json out = Json::array();
    auto done =
        nav::move_tab(*backend, pane, tab_id, index, [&out](const state::PaneState& from, const state::PaneState& to) {
          out.push_back(state::answer_text(from));
          out.push_back(state::answer_text(to));
        });
    if (!done) return std::unexpected(Failure::from(done.error()));
    return out;
  });

  d.add_async("set_active_pane", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    if (auto done = nav::set_active_pane(*backend, pane); !done) return std::unexpected(Failure::from(done.error()));
    return Json(nullptr);
  });
}

}  // namespace tovrel::commands
