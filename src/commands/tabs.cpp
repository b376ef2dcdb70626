#include "commands/tabs.hpp"

#include <nlohmann/json.hpp>

#include "commands/operations.hpp"  // the reader of pane ids
#include "config/session.hpp"
#include "core/json_text.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

namespace nav = tovrel::navigation;

namespace {

Answer pane_answer(nav::Outcome<state::PaneState> pane) {
  if (!pane) return std::unexpected(pane.error());
  return pane_json(*pane);
}

}  // namespace

Json pane_json(const state::PaneState& pane) {
  // Room for the usual size of an entry, so that the text is not moved again and again as it grows.
  std::size_t entries = 0;
  for (const auto& tab : pane.tabs) entries += tab.files.size();
  std::string out;
  out.reserve(4096 + entries * 192);
  out += "{\"id\":";
  out += Json(std::string(state::wire_name(pane.id))).dump();
  out += ",\"revision\":";
  out += std::to_string(pane.revision);
  out += ",\"tabs\":[";
  constexpr std::string_view kFiles = "\"files\":[";
  for (std::size_t i = 0; i < pane.tabs.size(); ++i) {
    if (i > 0) out += ',';
    const auto& tab = pane.tabs[i];
    // The tab without its entries has the key "files" with an empty list exactly once (inside texts a
    // quote is escaped); the entries are written into it.
    Json without_files = state::to_json_without_files(tab);
    core::to_text_form(without_files);
    std::string shell = without_files.dump();
    std::size_t at = shell.find(std::string(kFiles) + "]");
    out.append(shell, 0, at + kFiles.size());
    for (std::size_t j = 0; j < tab.files.size(); ++j) {
      if (j > 0) out += ',';
      vfs::append_json(out, tab.files[j]);
    }
    out.append(shell, at + kFiles.size(), std::string::npos);
  }
  out += "],\"active_tab_id\":";
  out += Json(pane.active_tab_id).dump();
  out += '}';
  return core::raw_json(std::move(out));
}

void register_tabs(Dispatcher& d) {
  d.add_async("new_tab", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto path = call.arg<std::string>("path");
    return pane_answer(nav::new_tab(*backend, pane, path));
  });

  d.add_async("close_tab", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto sessions = call.state<session::Sessions>("sessions");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    return pane_answer(nav::close_tab(*backend, *sessions, pane, tab_id));
  });

  d.add_async("reopen_tab", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto sessions = call.state<session::Sessions>("sessions");
    auto pane = call.arg<state::PaneId>("paneId");
    return pane_answer(nav::reopen_tab(*backend, *sessions, pane));
  });

  d.add_async("set_active_tab", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto active = nav::set_active_tab(*backend, pane, tab_id);
    if (!active) return std::unexpected(active.error());
    return nav::to_json(*active);
  });

  d.add_async("reorder_tab", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto index = call.arg<std::uint64_t>("index");
    return pane_answer(nav::reorder_tab(*backend, pane, tab_id, index));
  });

  d.add_async("move_tab", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto index = call.opt<std::uint64_t>("index");
    auto panes = nav::move_tab(*backend, pane, tab_id, index);
    if (!panes) return std::unexpected(panes.error());
    Json out = Json::array();
    out.push_back(pane_json(std::move(panes->first)));
    out.push_back(pane_json(std::move(panes->second)));
    return out;
  });

  d.add_async("set_active_pane", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    if (auto done = nav::set_active_pane(*backend, pane); !done) return std::unexpected(done.error());
    return Json(nullptr);
  });
}

}  // namespace tovrel::commands
