#pragma once
// One search request: validates the query, starts or reuses the tab's walk, runs the hit pipeline and
// streams the hits as updates in batches (every 100 ms when something changed, or as soon as 64 hits
// wait), then answers the final update with the hits not sent yet. Every hit gets a reference name
// "@search/<op id>/<n>" that the tab's file commands accept.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "search/index.hpp"
#include "search/pipeline.hpp"
#include "search/query.hpp"
#include "state/backend.hpp"

namespace tovrel::search {

struct Hit {
  vfs::FileMeta file;
  std::string parent;
  std::string reference;
  std::vector<vfs::MatchLine> lines;
  std::uint64_t more = 0;
  std::int32_t score = 0;
};

struct Update {
  std::string op_id;
  std::string tab_id;
  std::vector<Hit> hits;
  std::string status = "running";
  Counters counters;
};

Json to_json(const Hit& h);
Json to_json(const Update& u);

inline constexpr std::uint64_t kMaxHits = 10'000;
inline constexpr std::size_t kBatch = 64;

struct Request {
  std::string tab_id;
  std::string op_id;
  Query query;
  bool fresh = false;
  std::string tab_path;  // the tab's location
};

// Runs one request to its end. `emit` receives every update while it runs; the answer is the last
// update (its status, its figures and the hits found since the update before it), or the error that kept
// the request from starting.
Result<Update> run(state::Backend& backend, const index::Indexes& indexes, Request request,
                   const std::function<void(const Update&)>& emit);

}  // namespace tovrel::search
