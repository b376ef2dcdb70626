#include "commands/reductions.hpp"

#include <nlohmann/json.hpp>

#include "commands/operations.hpp"
#include "files/reductions.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

void register_reductions(Dispatcher& d) {
  d.add_async("estimate_images", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    auto max_side = call.opt<std::uint32_t>("maxSide");
    auto quality = call.arg<std::uint8_t>("quality");
    auto to_jpeg = call.arg<bool>("toJpeg");
    return answer(files::estimate_images(*backend, pane, tab_id, names, max_side, quality, to_jpeg),
                  [](const std::vector<files::ImageEstimate>& estimates) {
                    Json out = Json::array();
                    for (const auto& e : estimates) out.push_back(files::to_json(e));
                    return out;
                  });
  });

  d.add_async("reduce_images", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    auto max_side = call.opt<std::uint32_t>("maxSide");
    auto quality = call.arg<std::uint8_t>("quality");
    auto to_jpeg = call.arg<bool>("toJpeg");
    auto op_id = call.arg<std::string>("opId");
    return answer(
        files::reduce_images(app_handle(call.app()), *backend, pane, tab_id, names, max_side, quality, to_jpeg, op_id),
        [](const files::ReduceReport& r) { return files::to_json(r); });
  });

  d.add_async("reduce_pdfs", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto names = call.arg<std::vector<std::string>>("fileNames");
    auto quality = call.arg<std::string>("quality");
    auto op_id = call.arg<std::string>("opId");
    return answer(files::reduce_pdfs(app_handle(call.app()), *backend, pane, tab_id, names, quality, op_id),
                  [](const files::ReduceReport& r) { return files::to_json(r); });
  });
}

}  // namespace tovrel::commands
