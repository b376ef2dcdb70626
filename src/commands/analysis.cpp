/*
 * Registers the commands that measure a folder, report on a tab's folder, compare two folders and
 * act on a comparison. The first three run their work inside operations::read under the caller's
 * "opId", which supplies the progress object and, for the measurement, the stop token. Comparing
 * and applying are two separate calls joined by the shared Comparisons state: the first stores its
 * result there, the second names it by id and passes the chosen rows.
 */
#include "commands/analysis.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>

#include "analysis/compare.hpp"
#include "analysis/report.hpp"
#include "analysis/sync.hpp"
#include "analysis/usage.hpp"
#include "commands/connected.hpp"
#include "commands/operations.hpp"
#include "core/blocking.hpp"
#include "files/targets.hpp"
#include "operations/task.hpp"
#include "router/location.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

// Row indices of a comparison.
template <>
struct ArgReader<std::vector<std::uint64_t>> {
  // Stops at the first item that is not an unsigned 64-bit integer and answers that item's error,
  // so no partial list gets out. An empty array is valid and gives an empty list.
  static Result<std::vector<std::uint64_t>> read(const Json& v) {
    if (!v.is_array()) return fail(json_read::invalid_type(v, "a sequence"));
    std::vector<std::uint64_t> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(TRY(json_read::unsigned_int(item, 64)));
    return out;
  }
};

namespace {

constexpr auto kProgressPeriod = std::chrono::milliseconds(150);
constexpr auto kProbeLimit = std::chrono::seconds(2);

// The counters are read one after another while the walk may still be adding to them, so the
// figures of one record can stem from slightly different moments. "expected" is null when the
// volume was not measured.
Json progress_record(const vfs::Progress& progress, const analysis::UsageCounters& counters,
                     const std::optional<std::uint64_t>& expected) {
  Json out = Json::object();
  out["current"] = progress.current();
  out["folders"] = counters.folders.load();
  out["files"] = counters.files.load();
  out["bytes"] = counters.bytes.load();
  out["expected"] = expected ? Json(*expected) : Json(nullptr);
  return out;
}

}  // namespace

void register_analysis(Dispatcher& d) {
  d.add_async("folder_usage", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto path = call.arg<std::string>("path");
    auto op_id = call.arg<std::string>("opId");
    auto channel = call.channel("onProgress");
    auto usage = operations::read<Json>(backend->operations, op_id, [&](operations::Context& context) -> Result<Json> {
      const auto& progress = context.progress();
      std::optional<std::uint64_t> expected;
      // Only a path with a local form is probed. A probe that fails or outlasts kProbeLimit just
      // leaves `expected` empty; the measurement goes on without it.
      if (auto local = router::Location(path).local_path()) {
        auto probed = core::run_blocking(
            [local = *local]() -> Result<std::optional<std::uint64_t>> { return analysis::volume_used(local); },
            context.stop(), core::Deadline::after(kProbeLimit));
        if (probed) expected = *probed;
      }

      auto counters = std::make_shared<analysis::UsageCounters>();
      // The walk captures its own copies, shared pointers included, because the loop below can
      // return while it is still running.
      auto walk = core::start_blocking([router = backend->router, path, progress, counters] {
        return analysis::usage(*router, path, progress, *counters);
      });
      // The walk ends by itself once cancelled, with what it measured so far.
      for (;;) {
        // Each wait lasts at most one period: a walk of 400 ms sends records at about 150 and 300
        // ms, then its answer. The empty stop token keeps a cancellation from cutting the wait
        // short and losing the partial result.
        auto ended = walk.wait({}, core::Clock::now() + kProgressPeriod);
        if (ended) return analysis::answer_json(*ended);
        // A passed deadline only means that the walk is still busy; any other reason ends the loop
        // as a failed task.
        if (ended.error() != core::Unanswered::deadline) return fail(Error(core::kTaskFailed));
        if (channel) channel->send(progress_record(*progress, *counters, expected));
      }
    });
    if (!usage) return refused(usage.error());
    return std::move(*usage);
  });

  d.add_async("folder_report", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto pane = call.arg<state::PaneId>("paneId");
    auto tab_id = call.arg<std::string>("tabId");
    auto op_id = call.arg<std::string>("opId");
    // The folder is looked up from the tab before the operation starts, so an unknown tab is
    // refused without one.
    auto root = files::tab_path(*backend, pane, tab_id);
    if (!root) return refused(root.error());
    auto report = operations::read<Json>(backend->operations, op_id, [&](operations::Context& context) -> Result<Json> {
      return analysis::answer_json(analysis::report(*backend->router, *root, context.progress()));
    });
    if (!report) return refused(report.error());
    return std::move(*report);
  });

  d.add_async("compare_folders", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto comparisons = call.state<analysis::Comparisons>("comparisons");
    auto source = call.arg<std::string>("source");
    auto destination = call.arg<std::string>("destination");
    auto verify = call.arg<bool>("verify");
    auto op_id = call.arg<std::string>("opId");
    auto& router = *backend->router;
    const router::Location from_at(source), to_at(destination);
    if (auto refusal = connect_locations(router, {from_at, to_at})) return std::move(*refusal);
    auto from = router.canonicalize(from_at, {});
    if (!from) return std::unexpected(located_failure(router, from_at, from.error()));
    auto to = router.canonicalize(to_at, {});
    if (!to) return std::unexpected(located_failure(router, to_at, to.error()));
    // Compared in canonical form, so that two spellings of one folder are refused as well.
    if (*from == *to) return refused(Error(analysis::kSameFolders));
    auto compared =
        operations::read<Json>(backend->operations, op_id, [&](operations::Context& context) -> Result<Json> {
          auto comparison = TRY(analysis::compare(router, *from, *to, verify, context.progress()));
          // Stored before the answer goes out, so that the comparison is already there when a
          // caller applies it by id.
          comparisons->store(comparison);
          return analysis::to_json(comparison);
        });
    if (!compared) return refused(compared.error());
    return std::move(*compared);
  });

  d.add_async("apply_comparison", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto comparisons = call.state<analysis::Comparisons>("comparisons");
    auto id = call.arg<std::string>("id");
    // Read as any value, in parameter order, and only then as row indices.
    auto selected_value = call.arg<Json>("selected");
    auto op_id = job_id(call);
    auto selected = ArgReader<std::vector<std::uint64_t>>::read(selected_value);
    // Bad rows are reported before a refused job id, although the id was read first.
    if (!selected) throw call.args().invalid("selected", selected.error().message);
    if (!op_id) return refused(op_id.error());
    return answer(analysis::apply(*backend, *comparisons, id, *selected, std::move(*op_id), app_handle(call.app())));
  });
}

}  // namespace tovrel::commands
