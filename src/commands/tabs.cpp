#include "commands/tabs.hpp"

#include <nlohmann/json.hpp>

#include "commands/operations.hpp"  // the reader of pane ids
#include "config/session.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

namespace nav = tovrel::navigation;

namespace {

// One entry as vfs::to_json writes it, its texts moved in.
Json entry_json(vfs::FileMeta&& m) {
  auto optional = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  Json out(Json::value_t::object);
  auto& fields = out.get_ref<Json::object_t&>();
  fields.reserve(9);
  fields.emplace_back("name", std::move(m.name));
  fields.emplace_back("path", std::move(m.path));
  fields.emplace_back("is_dir", m.is_dir);
  fields.emplace_back("is_symlink", m.is_symlink);
  fields.emplace_back("hidden", m.hidden);
  fields.emplace_back("size", m.size);
  fields.emplace_back("modified", optional(m.modified));
  fields.emplace_back("mode", optional(m.mode));
  fields.emplace_back("child_count", optional(m.child_count));
  return out;
}

Answer pane_answer(nav::Outcome<state::PaneState> pane) {
  if (!pane) return std::unexpected(pane.error());
  return pane_json(std::move(*pane));
}

}  // namespace

Json pane_json(state::PaneState pane) {
  Json out = Json::object();
  out["id"] = state::wire_name(pane.id);
  out["revision"] = pane.revision;
  Json tabs(Json::value_t::array);
  tabs.get_ref<Json::array_t&>().reserve(pane.tabs.size());
  for (auto& tab : pane.tabs) {
    Json written = state::to_json_without_files(tab);
    Json files(Json::value_t::array);
    auto& list = files.get_ref<Json::array_t&>();
    list.reserve(tab.files.size());
    for (auto& entry : tab.files) list.push_back(entry_json(std::move(entry)));
    written["files"] = std::move(files);
    tabs.push_back(std::move(written));
  }
  out["tabs"] = std::move(tabs);
  out["active_tab_id"] = std::move(pane.active_tab_id);
  return out;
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
