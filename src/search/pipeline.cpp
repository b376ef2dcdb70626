#include "search/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/runtime.hpp"
#include "core/stop.hpp"
#include "core/text.hpp"
#include "router/location.hpp"
#include "search/host_pattern.hpp"
#include "vfs/host_grep.hpp"

namespace tovrel::search {

namespace {

// Files handed to a content worker at a time: one wake-up per group rather than per file, and groups
// small enough in bytes that big files still spread over the workers.
constexpr std::size_t kJobBatch = 256;
constexpr std::uint64_t kJobBytes = 1 << 20;
// A content worker sends the hits of its group together, or those it has once the first of them has
// waited this long (a group of slow files).
constexpr auto kHitWait = std::chrono::milliseconds(50);

using Hits = std::vector<Candidate>;

}  // namespace

Filter Filter::of(const Query& q) {
  Filter f{q.kind, q.min_size, q.max_size, q.after, q.before, {}};
  for (const auto& e : q.extensions) {
    std::string_view rest = e;
    while (rest.starts_with('.')) rest.remove_prefix(1);
    f.extensions.push_back("." + text::to_lower(rest));
  }
  return f;
}

bool Filter::accepts(const vfs::FileMeta& m) const {
  if (kind == "files" && m.is_dir) return false;
  if (kind == "folders" && !m.is_dir) return false;
  if (min_size && m.size < *min_size) return false;
  if (max_size && m.size > *max_size) return false;
  if (after && (!m.modified || *m.modified < *after)) return false;
  if (before && (!m.modified || *m.modified > *before)) return false;
  if (extensions.empty()) return true;
  const std::string lower = text::to_lower(m.name);
  return std::ranges::any_of(extensions, [&](const std::string& e) { return lower.ends_with(e); });
}

struct Pipeline::Shared {
  vfs::FileSystemPtr router;
  std::string root;
  NameMatcher names;
  std::optional<ContentMatcher> content;
  Filter filter;
  bool hidden = false;
  vfs::SearchProfile profile;
  WalkPtr walk;
  std::int64_t start = 0;

  std::stop_source stop;  // the pipeline was dropped
  std::atomic<bool> content_stop{false};
  std::atomic<std::uint64_t> budget{0};
  std::atomic<bool> over_budget{false};
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> searched{0};
  std::atomic<bool> on_host{false};
  std::shared_ptr<std::atomic<std::uint64_t>> host_searched;  // the count of a host fed the candidates
  std::shared_ptr<std::atomic<std::uint64_t>> host_skipped;   // its count of files that were not regular

  std::mutex tally_mu;
  std::size_t tally_pos = 0;
  std::uint64_t tally = 0;

  // Whether a walked entry is a candidate. A walk whose entries lack their statuses serves only queries
  // whose filters need none (WalkKey::statuses), so the listing's record answers exactly.
  bool candidate(const vfs::FileMeta& m) const { return names.is_match(m.name) && filter.accepts(m); }

  // The walked entry with its whole record: read now when the walk listed its name and kind only. An
  // entry whose status cannot be read keeps what its listing told.
  Entry whole(const Entry& listed, std::stop_token stop) const {
    Entry e = listed;
    if (e.status) return e;
    if (auto m = router->scanned_meta(e.meta.path, stop)) e.meta = std::move(*m);
    e.status = true;
    return e;
  }

  std::int32_t content_score(const Entry& e, std::uint64_t total) const {
    int base = names.patterns().empty() ? 200 : names.quality(e.meta.name) / 2 + 200;
    base += static_cast<int>(std::min<std::uint64_t>(total, 10)) * 20;
    return score(base, e.meta, e.depth, start);
  }

  // One job of the local pipeline: a candidate, or nothing. The walk's entry is copied only for a hit.
  // Every wait for the file's back end ends with `reads`; a file whose reading was stopped so is not
  // counted as skipped.
  std::optional<Candidate> job(const Entry& listed, std::stop_token reads) {
    const bool counted = content && !listed.meta.is_dir && !listed.meta.is_symlink;
    struct Count {
      Shared* s;
      bool on;
      ~Count() {
        if (on) s->searched.fetch_add(1);
      }
    } count{this, counted};
    std::optional<Entry> fresh_entry;
    if (walk->snapshot) {
      auto fresh = router->meta(listed.meta.path, reads);
      if (!fresh) return std::nullopt;
      fresh_entry = listed;
      fresh_entry->meta = std::move(*fresh);
      if ((fresh_entry->meta.hidden && !hidden) || !filter.accepts(fresh_entry->meta)) return std::nullopt;
    }
    const Entry& e = fresh_entry ? *fresh_entry : listed;
    if (!content) {
      Entry hit = whole(e, reads);
      auto s = score(names.quality(hit.meta.name), hit.meta, hit.depth, start);
      return Candidate{std::move(hit), {}, 0, s};
    }
    if (e.meta.is_dir || e.meta.is_symlink) return std::nullopt;
    // Within the limits of one file and of the whole search: false when it is skipped for its size.
    auto within = [&](std::uint64_t size) {
      if (size > profile.file_byte_limit) {
        skipped.fetch_add(1);
        return false;
      }
      std::uint64_t left = budget.load();
      do {
        if (left < size) {
          over_budget = true;
          skipped.fetch_add(1);
          return false;
        }
      } while (!budget.compare_exchange_weak(left, left - size));
      return true;
    };
    // Local files are opened here so that only regular files are read: a FIFO, socket or device in the
    // tree is skipped, never waited on. A file the walk listed by name only is sized by the status its
    // opening reads; every other file is sized before it is opened.
    const auto native = router::Location(e.meta.path.str()).local_path();
    if (e.status && !within(e.meta.size)) return std::nullopt;
    if (!e.status && !native && !within(whole(e, reads).meta.size)) return std::nullopt;
    Result<std::unique_ptr<vfs::Reader>> reader = fail(Error(""));
    std::uint64_t opened_size = 0;
    if (native)
      reader = open_regular(*native, &opened_size);
    else
      reader = router->get_reader(e.meta.path, reads);
    if (!reader) {
      if (!reads.stop_requested()) skipped.fetch_add(1);
      return std::nullopt;
    }
    if (!e.status && native && !within(opened_size)) return std::nullopt;
    auto found = search_inside(**reader, profile.file_byte_limit, *content, content_stop, reads);
    if (!found || found->binary) {
      if (found || !reads.stop_requested()) skipped.fetch_add(1);
      return std::nullopt;
    }
    if (found->lines.empty()) return std::nullopt;
    const auto total = found->total;
    const auto shown = found->lines.size();
    Entry hit = whole(e, reads);
    auto s = content_score(hit, total);
    return Candidate{std::move(hit), std::move(found->lines), total - shown, s};
  }
};

namespace {

using Shared = Pipeline::Shared;

// Follows the walk and hands each candidate entry to `take`, then calls `done` after each batch the walk
// delivered; false from either ends the feeding. The walk's entries are looked at in place: only a
// candidate is copied.
template <class Take, class Done>
void follow(Shared& s, Take&& take, Done&& done) {
  std::size_t pos = 0;
  std::vector<const Entry*> batch;
  auto token = s.stop.get_token();
  while (s.walk->read(pos, batch, token)) {
    for (const Entry* e : batch)
      if (s.candidate(e->meta) && !take(s.whole(*e, token))) return;
    batch.clear();
    if (!done()) return;
  }
}

template <class Take>
void follow(Shared& s, Take&& take) {
  follow(s, std::forward<Take>(take), [] { return true; });
}

// One hit as a batch of its own.
Hits one(Candidate c) {
  Hits out;
  out.push_back(std::move(c));
  return out;
}

// Follows the walk and hands the candidates to `take` in groups of at most kJobBatch entries or about
// kJobBytes of files, as addresses of
// the walk's entries; whatever the walk has delivered is handed on before waiting for more. False from
// `take` ends the feeding.
template <class Take>
void follow_in_groups(Shared& s, Take&& take) {
  std::size_t pos = 0;
  std::vector<const Entry*> batch;
  std::vector<const Entry*> group;
  std::uint64_t bytes = 0;
  auto hand_on = [&] {
    bytes = 0;
    return take(std::exchange(group, {}));
  };
  auto token = s.stop.get_token();
  while (s.walk->read(pos, batch, token)) {
    for (const Entry* e : batch) {
      if (!s.candidate(e->meta)) continue;
      group.push_back(e);
      bytes += e->meta.size;
      if ((group.size() == kJobBatch || bytes >= kJobBytes) && !hand_on()) return;
    }
    batch.clear();
    if (!group.empty() && !hand_on()) return;
  }
}

void local_pipeline(const std::shared_ptr<Shared>& s, core::Sender<Hits> out) {
  const bool jobs = s->content.has_value() || s->walk->snapshot;
  if (!jobs) {
    // Name hits of a live walk need no reading: they are scored as they come, and those of one batch
    // of the walk's entries are sent together.
    core::spawn([s, out = std::move(out)]() mutable {
      Hits hits;
      follow(
          *s,
          [&](Entry e) {
            auto score_value = score(s->names.quality(e.meta.name), e.meta, e.depth, s->start);
            hits.push_back(Candidate{std::move(e), {}, 0, score_value});
            return true;
          },
          [&] { return hits.empty() || out.send(std::exchange(hits, {}), s->stop.get_token()); });
    });
    return;
  }
  const auto n = std::max<std::uint64_t>(1, s->profile.content_concurrency);
  // The workers read the walk's own entries: the shared state keeps the walk alive. They are started as
  // groups come, one more whenever none is free, so that a small search starts few threads.
  auto [job_tx, job_rx] = core::channel<std::vector<const Entry*>>(n);
  auto jobs_rx = std::make_shared<core::Receiver<std::vector<const Entry*>>>(std::move(job_rx));
  auto jobs_mu = std::make_shared<std::mutex>();
  auto free_workers = std::make_shared<std::atomic<std::uint64_t>>(0);  // started and not busy with a group
  std::function<void()> start_worker = [s, out, jobs_rx, jobs_mu, free_workers] {
    free_workers->fetch_add(1);
    core::spawn([s, out, jobs_rx, jobs_mu, free_workers]() mutable {
      auto token = s->stop.get_token();
      // A stopped walk (the tab's search was stopped) ends the reading too: a server that does not answer
      // holds no worker past it.
      const core::EitherStop reads(token, s->walk->stop_token());
      for (;;) {
        std::optional<std::vector<const Entry*>> group;
        {
          std::lock_guard lock(*jobs_mu);
          group = jobs_rx->recv(token);
        }
        if (!group) return;
        free_workers->fetch_sub(1);
        Hits hits;
        std::chrono::steady_clock::time_point first;
        for (const Entry* e : *group) {
          if (auto c = s->job(*e, reads.token())) {
            if (hits.empty()) first = std::chrono::steady_clock::now();
            hits.push_back(std::move(*c));
          }
          if (!hits.empty() && std::chrono::steady_clock::now() - first >= kHitWait &&
              !out.send(std::exchange(hits, {}), token))
            return;
        }
        if (!hits.empty() && !out.send(std::move(hits), token)) return;
        free_workers->fetch_add(1);
      }
    });
  };
  out = core::Sender<Hits>();  // the workers hold the hits channel open
  core::spawn([s, tx = std::move(job_tx), start_worker = std::move(start_worker), free_workers, n]() mutable {
    std::uint64_t started = 0;
    follow_in_groups(*s, [&](std::vector<const Entry*> group) {
      if (started < n && free_workers->load() == 0) {
        start_worker();
        ++started;
      }
      return tx.send(std::move(group), s->stop.get_token());
    });
    start_worker = nullptr;  // its copy of the hits sender goes with it
  });
}

// Content searched by the host: the feeder notes each candidate file, the host's answers become hits for
// the candidates they name (one hit per path at most).
void host_pipeline(const std::shared_ptr<Shared>& s, vfs::StreamPtr<vfs::HostGrepHit> stream, core::Sender<Hits> out) {
  struct Table {
    std::mutex mu;
    std::map<std::string, Entry> waiting;           // candidates without an answer yet
    std::map<std::string, vfs::HostGrepHit> early;  // answers that came before their candidate
    std::set<std::string> answered;
  };
  auto table = std::make_shared<Table>();
  auto hit = [s](Entry e, vfs::HostGrepHit h) {
    const auto shown = h.lines.size();
    const auto total = std::max<std::uint64_t>(h.count, shown);
    auto value = s->content_score(e, total);
    return Candidate{std::move(e), std::move(h.lines), total - shown, value};
  };
  core::spawn([s, table, out, hit]() mutable {
    follow(*s, [&](Entry e) {
      if (e.meta.is_dir || e.meta.is_symlink) return true;
      std::optional<vfs::HostGrepHit> early;
      {
        std::lock_guard lock(table->mu);
        auto path = e.meta.path;
        if (table->answered.contains(path)) return true;
        if (auto it = table->early.find(path); it != table->early.end()) {
          early = std::move(it->second);
          table->early.erase(it);
          table->answered.insert(path);
        } else {
          table->waiting.insert_or_assign(path, e);
          return true;
        }
      }
      return out.send(one(hit(std::move(e), std::move(*early))), s->stop.get_token());
    });
  });
  core::spawn([s, table, out = std::move(out), hit, stream = std::shared_ptr(std::move(stream))]() mutable {
    auto token = s->stop.get_token();
    while (auto item = stream->next(token)) {
      if (!*item) {
        if (token.stop_requested()) return;
        continue;
      }
      s->searched.fetch_add(1);
      auto h = std::move(**item);
      std::optional<Entry> e;
      {
        std::lock_guard lock(table->mu);
        if (table->answered.contains(h.path)) continue;
        if (auto it = table->waiting.find(h.path); it != table->waiting.end()) {
          e = std::move(it->second);
          table->waiting.erase(it);
          table->answered.insert(h.path);
        } else {
          table->early.try_emplace(h.path, std::move(h));
          continue;
        }
      }
      if (!out.send(one(hit(std::move(*e), std::move(h))), token)) return;
    }
  });
}

// Content searched by a host that is fed the candidates: the feeder notes each candidate file under its
// path and then sends the path; each answer becomes a hit for the candidate it names, so a path gives one
// hit at most. The answers end once the feeder has dropped its sender and the host has been through the
// last file; the host's own counts are the searched count and, for the files that were not regular
// files (a FIFO, socket or device is never opened), part of the skipped count.
void fed_host_pipeline(const std::shared_ptr<Shared>& s, vfs::StreamPtr<vfs::HostGrepHit> stream,
                       core::Sender<Hits> out) {
  auto& fed = dynamic_cast<vfs::FedGrep&>(*stream);
  struct Table {
    std::mutex mu;
    std::map<std::string, Entry> waiting;  // sent, not answered yet
  };
  auto table = std::make_shared<Table>();
  s->host_searched = fed.searched;
  s->host_skipped = fed.skipped;
  core::spawn([s, table, files = std::move(fed.files)]() mutable {
    follow(*s, [&](Entry e) {
      if (e.meta.is_dir || e.meta.is_symlink) return true;
      auto path = e.meta.path;
      {
        std::lock_guard lock(table->mu);
        table->waiting.insert_or_assign(path, std::move(e));
      }
      return files.send(std::move(path), s->stop.get_token());
    });
  });
  core::spawn([s, table, out = std::move(out), stream = std::shared_ptr(std::move(stream))]() mutable {
    auto token = s->stop.get_token();
    while (auto item = stream->next(token)) {
      if (!*item) {
        if (token.stop_requested()) return;  // the stream answers each request with the stop from now on
        continue;
      }
      auto h = std::move(**item);
      std::optional<Entry> e;
      {
        std::lock_guard lock(table->mu);
        auto it = table->waiting.find(h.path);
        if (it == table->waiting.end()) continue;
        e = std::move(it->second);
        table->waiting.erase(it);
      }
      const auto shown = h.lines.size();
      const auto total = std::max<std::uint64_t>(h.count, shown);
      auto value = s->content_score(*e, total);
      if (!out.send(one(Candidate{std::move(*e), std::move(h.lines), total - shown, value}), token)) return;
    }
  });
}

}  // namespace

Pipeline::Pipeline(vfs::FileSystemPtr router, std::string root, const Query& query, NameMatcher names,
                   std::optional<ContentMatcher> content, vfs::SearchProfile profile, WalkPtr walk, std::int64_t start)
    : shared_(std::make_shared<Shared>()) {
  auto& s = *shared_;
  s.router = std::move(router);
  s.root = std::move(root);
  s.names = std::move(names);
  s.content = std::move(content);
  s.filter = Filter::of(query);
  s.hidden = query.hidden;
  s.profile = profile;
  s.walk = std::move(walk);
  s.start = start;
  s.budget = profile.search_byte_limit;
  auto [tx, rx] = core::channel<Hits>();
  hits_ = std::move(rx);
  // A local folder's files are read here: no host searches them, and its pattern is not made.
  if (query.host_tools && s.content && !s.walk->snapshot && !router::Location(s.root).local_path()) {
    if (auto pattern = host_pattern(*query.content, !query.case_sensitive)) {
      if (auto stream = s.router->host_grep(s.root, vfs::HostGrepRequest{std::move(*pattern)}, s.stop.get_token())) {
        s.on_host = true;
        if (dynamic_cast<vfs::FedGrep*>(stream.get()))
          fed_host_pipeline(shared_, std::move(stream), std::move(tx));
        else
          host_pipeline(shared_, std::move(stream), std::move(tx));
        return;
      }
    }
  }
  local_pipeline(shared_, std::move(tx));
}

Pipeline::~Pipeline() {
  shared_->stop.request_stop();
  shared_->content_stop = true;
}

void Pipeline::stop_content() { shared_->content_stop = true; }

void Pipeline::refresh(Counters& c) {
  auto& s = *shared_;
  s.walk->inspect([&](const Walk::State& state, const EntryList& entries) {
    c.walk_done = state.status.has_value();
    if (s.content) {
      std::lock_guard lock(s.tally_mu);
      for (; s.tally_pos < entries.size(); ++s.tally_pos) {
        const auto& m = entries[s.tally_pos].meta;
        if (!m.is_dir && !m.is_symlink && s.candidate(m)) ++s.tally;
      }
      c.to_search = s.tally;
      c.searched = std::min(s.tally, s.host_searched ? s.host_searched->load() : s.searched.load());
    }
    c.scanned = state.scanned;
    c.unreadable = state.unreadable;
    c.warnings = state.warnings;
  });
  c.content_skipped = s.skipped.load() + (s.host_skipped ? s.host_skipped->load() : 0);
  c.on_host = s.walk->on_host || s.on_host;
  if (s.over_budget)
    c.warnings.push_back("Stopped searching inside files after reading " +
                         std::to_string(s.profile.search_byte_limit / 1'048'576) + " MiB");
}

}  // namespace tovrel::search
