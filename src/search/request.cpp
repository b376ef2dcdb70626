/*
 * Carries out one search request from query to final update. run settles the root and hands the
 * work to operations::read; searched then builds the matchers, gets a walk and collects the hits
 * of a pipeline that follows it. One Update is emitted and emptied of hits again and again while
 * its ids and counters stay. Hits left when the loop ends go out only in the return value, so a
 * caller needs both the emitted updates and the answer.
 */
#include "search/request.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

#include "core/blocking.hpp"
#include "operations/jobs.hpp"
#include "operations/task.hpp"

namespace tovrel::search {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(100);

// The search of `root`, from the walk to the last update, ending when `cancel` is stopped.
Result<Update> searched(state::Backend& backend, const index::Indexes& indexes, const Request& request,
                        const std::string& root, const std::function<void(const Update&)>& emit,
                        const std::stop_token& cancel);

}  // namespace

Json to_json(const Hit& h) {
  Json j = Json::object();
  j["file"] = vfs::to_json(h.file);
  j["parent"] = h.parent;
  j["reference"] = h.reference;
  Json lines = Json::array();
  for (const auto& l : h.lines) lines.push_back(vfs::to_json(l));
  j["lines"] = std::move(lines);
  j["more"] = h.more;
  j["score"] = h.score;
  return j;
}

Json to_json(const Update& u) {
  Json j = Json::object();
  j["op_id"] = u.op_id;
  j["tab_id"] = u.tab_id;
  Json hits = Json::array();
  for (const auto& h : u.hits) hits.push_back(to_json(h));
  j["hits"] = std::move(hits);
  j["status"] = u.status;
  j["scanned"] = u.counters.scanned;
  j["unreadable"] = u.counters.unreadable;
  j["content_skipped"] = u.counters.content_skipped;
  j["warnings"] = u.counters.warnings;
  j["on_host"] = u.counters.on_host;
  j["walk_done"] = u.counters.walk_done;
  j["searched"] = u.counters.searched;
  j["to_search"] = u.counters.to_search;
  return j;
}

Result<Update> run(state::Backend& backend, const index::Indexes& indexes, Request request,
                   const std::function<void(const Update&)>& emit) {
  auto& router = backend.router;
  const Query& q = request.query;
  std::string root = request.tab_path;
  // Resolved before the operation begins, so a bad root fails the request early. Without a root
  // the tab's path is used as it is.
  if (q.root) root = TRY(router->canonicalize(router::Location(*q.root), {}));
  return operations::read<Update>(backend.operations, request.op_id, [&](operations::Context& context) {
    return searched(backend, indexes, request, root, emit, context.stop());
  });
}

namespace {

Result<Update> searched(state::Backend& backend, const index::Indexes& indexes, const Request& request,
                        const std::string& root, const std::function<void(const Update&)>& emit,
                        const std::stop_token& cancel) {
  auto& router = backend.router;
  const Query& q = request.query;
  std::optional<Snapshot> snapshot;
  // The index file is loaded only when a fresh walk is asked for or the tab has none to reuse.
  if (q.engine == "index" && (request.fresh || !reusable(backend.search_walks, request.tab_id, root, q))) {
    auto file = indexes.file(root);
    snapshot = TRY(core::run_blocking([file, root] { return index::Indexes::load(file, root); }));
  }
  if (q.kind != "all" && q.kind != "files" && q.kind != "folders") return fail(Error("unknown entry type"));
  if (q.engine != "scan" && q.engine != "index") return fail(Error("Unknown search engine"));
  auto names = TRY(NameMatcher::make(q.text, q.mode, q.case_sensitive));
  auto ignore = TRY(ignore_matchers(q.ignore, q.case_sensitive));
  std::optional<ContentMatcher> content;
  if (q.content && !q.content->empty()) content = TRY(ContentMatcher::make(*q.content, q.case_sensitive));
  const auto profile = router->search_profile(router::Location(root));
  auto walk = TRY(start_walk(router, backend.search_walks, request.tab_id, WalkKey::of(root, q), request.fresh, profile,
                             ignore, snapshot ? &*snapshot : nullptr));
  // The walk copied the entries it kept, so the whole index need not stay in memory during the
  // search.
  snapshot.reset();
  backend.search_references.start(request.tab_id, request.op_id);

  const auto start = static_cast<std::int64_t>(operations::jobs::now());
  auto pipeline =
      std::make_unique<Pipeline>(router, root, q, std::move(names), std::move(content), profile, walk, start);

  Update update;
  update.op_id = request.op_id;
  update.tab_id = request.tab_id;
  // A limit of 0 gives one hit, and 20000 gives 10000.
  const std::uint64_t limit = q.limit == 0 ? 1 : std::min(q.limit, kMaxHits);
  std::uint64_t produced = 0;
  std::uint64_t last_scanned = 0, last_searched = 0;
  auto send = [&] {
    emit(update);
    update.hits.clear();
  };
  // Sends only when hits wait or the scanned or searched figure has moved; other counters alone do
  // not cause an update.
  auto tick = [&] {
    pipeline->refresh(update.counters);
    if (!update.hits.empty() || update.counters.scanned != last_scanned || update.counters.searched != last_searched) {
      last_scanned = update.counters.scanned;
      last_searched = update.counters.searched;
      send();
    }
  };
  auto next_tick = Clock::now();
  for (;;) {
    if (cancel.stop_requested()) {
      update.status = "cancelled";
      break;
    }
    if (Clock::now() >= next_tick) {
      tick();
      // Stepping from the planned time keeps the rhythm: a tick due at 100 ms that runs at 130 is
      // followed by one due at 200. Ticks are checked before receiving, so a steady stream of
      // batches cannot hold them back.
      next_tick += kTick;
      continue;
    }
    auto& hits = pipeline->hits();
    auto batch = hits.recv_for(next_tick - Clock::now(), cancel);
    if (batch) {
      for (auto& c : *batch) {
        auto name = "@search/" + request.op_id + "/" + std::to_string(produced);
        // Needs the record, so it comes before the hit takes the record over by move.
        backend.search_references.add(request.tab_id, request.op_id, name, c.entry.meta);
        std::string parent = c.entry.parent ? *c.entry.parent : std::string();
        update.hits.push_back(
            Hit{std::move(c.entry.meta), std::move(parent), std::move(name), std::move(c.lines), c.more, c.score});
        ++produced;
        // The limit is tested before the batch size, so the hit that reaches it stays for the
        // answer: with a limit of 64 and all hits in one batch, none are emitted and all 64 are
        // returned.
        if (produced >= limit) {
          update.status = "result_limit";
          break;
        }
        if (update.hits.size() >= kBatch) {
          pipeline->refresh(update.counters);
          send();
        }
      }
      if (update.status == "result_limit") break;
      continue;
    }
    // No batch means a stop, a timeout or the end of the channel; only the end may leave the loop
    // with the status still "running".
    if (cancel.stop_requested()) {
      update.status = "cancelled";
      break;
    }
    if (hits.timed_out()) continue;
    break;  // the pipeline has ended
  }
  // The figures are taken while the pipeline still exists. Content reads are told to fail before
  // the drop, so a worker inside a long file gives up at its next read.
  pipeline->refresh(update.counters);
  pipeline->stop_content();
  pipeline.reset();
  // A search whose walk was stopped meanwhile (the tab's search was stopped) is cut short, even when the
  // walk itself had already finished.
  if (update.status == "running")
    update.status = walk->stopped() ? "cancelled" : walk->counters().status.value_or("complete");
  return update;
}

}  // namespace

}  // namespace tovrel::search
