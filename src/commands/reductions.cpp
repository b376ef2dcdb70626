/*
 * Estimates and makes reduced copies of files chosen in a tab. The three commands read the same
 * four values through one helper and then their own settings. The two that start a job also demand
 * an operation id that is not empty and pass the application handle for events; the estimate needs
 * neither.
 */
#include "commands/reductions.hpp"

#include <nlohmann/json.hpp>

#include "commands/operations.hpp"
#include "files/reductions.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

namespace {

// The arguments every reduction command reads: the pane's tab and the files chosen in it.
struct ReductionArgs {
  std::shared_ptr<state::Backend> backend;
  state::PaneId pane;
  std::string tab_id;
  std::vector<std::string> names;
};

// The braces fill the fields by position and are evaluated from left to right, so this list must
// keep the order of the struct's fields, which is also the order in which the arguments are read.
ReductionArgs reduction_args(Call& call) {
  return {call.state<state::Backend>("backend"), call.arg<state::PaneId>("paneId"), call.arg<std::string>("tabId"),
          call.arg<std::vector<std::string>>("fileNames")};
}

// files::to_json is overloaded, so its bare name could not be deduced as the converter passed to
// answer. This wrapper has one definite signature.
Json reduction_report_json(const files::ReduceReport& r) { return files::to_json(r); }

}  // namespace

void register_reductions(Dispatcher& d) {
  d.add_async("estimate_images", [](Call& call) -> Answer {
    auto c = reduction_args(call);
    auto max_side = call.opt<std::uint32_t>("maxSide");
    auto quality = call.arg<std::uint8_t>("quality");
    auto to_jpeg = call.arg<bool>("toJpeg");
    return answer(files::estimate_images(*c.backend, c.pane, c.tab_id, c.names, max_side, quality, to_jpeg),
                  [](const std::vector<files::ImageEstimate>& estimates) {
                    Json out = Json::array();
                    for (const auto& e : estimates) out.push_back(files::to_json(e));
                    return out;
                  });
  });

  d.add_async("reduce_images", [](Call& call) -> Answer {
    auto c = reduction_args(call);
    auto max_side = call.opt<std::uint32_t>("maxSide");
    auto quality = call.arg<std::uint8_t>("quality");
    auto to_jpeg = call.arg<bool>("toJpeg");
    auto op_id = job_id(call);
    // Checked before the files layer is called, so no reduction starts under an empty id.
    if (!op_id) return refused(op_id.error());
    return answer(files::reduce_images(app_handle(call.app()), *c.backend, c.pane, c.tab_id, c.names, max_side, quality,
                                       to_jpeg, *op_id),
                  reduction_report_json);
  });

  d.add_async("reduce_pdfs", [](Call& call) -> Answer {
    auto c = reduction_args(call);
    // A text here, where the picture commands read an 8-bit number under the same argument name.
    auto quality = call.arg<std::string>("quality");
    auto op_id = job_id(call);
    if (!op_id) return refused(op_id.error());
    return answer(files::reduce_pdfs(app_handle(call.app()), *c.backend, c.pane, c.tab_id, c.names, quality, *op_id),
                  reduction_report_json);
  });
}

}  // namespace tovrel::commands
