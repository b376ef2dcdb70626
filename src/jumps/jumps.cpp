#include "jumps/jumps.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "config/json_file.hpp"
#include "config/workspace_records.hpp"
#include "core/blocking.hpp"
#include "core/json_read.hpp"
#include "core/pending.hpp"
#include "core/text.hpp"
#include "jumps/matching.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"
#include "router/location.hpp"
#include "vfs/posix.hpp"

namespace tovrel::jumps {

namespace fs = std::filesystem;

namespace {

// The largest jump list read. The ranks age once they pass kRankLimit, which keeps the list to some ten
// thousand folders: far below this even with long paths.
constexpr std::size_t kListBytes = std::size_t{64} << 20;

// The whole file, when it is a regular file of at most kListBytes (a FIFO or a device is never waited
// on); ENOENT is reported through `absent`, other errors carry the system's text.
Result<std::string> read_bytes(const fs::path& path, bool& absent) {
  absent = false;
  auto bytes = platform::read_regular_file(path.string(), kListBytes);
  if (bytes) return bytes;
  if (bytes.error().os_code == ENOENT) {
    absent = true;
    return std::string();
  }
  return fail(Error("cannot read " + config::display(path) + ": " + bytes.error().message, bytes.error().os_code));
}

Result<Entry> read_entry(const SortedJson& v, const config::Document* doc) {
  const SortedJson* path = nullptr;
  const SortedJson* rank = nullptr;
  const SortedJson* last = nullptr;
  if (v.is_object()) {
    if (doc) {
      if (auto twice = doc->twice_among(v, {"path", "rank", "last_accessed"}))
        return fail(json_read::duplicate_field(*twice));
    }
    auto find = [&v](const char* key) -> const SortedJson* {
      auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    path = find("path");
    rank = find("rank");
    last = find("last_accessed");
    if (!path) return fail(json_read::missing_field("path"));
    if (!rank) return fail(json_read::missing_field("rank"));
    if (!last) return fail(json_read::missing_field("last_accessed"));
  } else if (v.is_array()) {
    if (v.size() != 3)
      return fail(Error("invalid length " + std::to_string(v.size()) + ", expected struct Entry with 3 elements"));
    path = &v[0];
    rank = &v[1];
    last = &v[2];
  } else {
    return fail(json_read::invalid_type(v, "struct Entry"));
  }
  Entry e;
  e.path = TRY(json_read::string(*path));
  if (!rank->is_number()) return fail(json_read::invalid_type(*rank, "f64"));
  e.rank = rank->get<double>();
  e.last_accessed = TRY(json_read::unsigned_int(*last, 64));
  return e;
}

Result<List> read_list(const SortedJson& v, const config::Document* doc) {
  if (!v.is_array()) return fail(json_read::invalid_type(v, "a sequence"));
  List out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(TRY(read_entry(item, doc)));
  return out;
}

// The shortest decimal that reads back to the same value, always with a decimal point ("1.0", "2.5",
// "1.0e+20").
std::string rank_text(double rank) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rank);
  std::string out(buf, end);
  if (ec != std::errc() || !std::isfinite(rank)) return "0.0";
  if (out.find('.') == std::string::npos) {
    if (auto e = out.find('e'); e != std::string::npos)
      out.insert(e, ".0");
    else
      out += ".0";
  }
  return out;
}

std::uint64_t read_u64(std::string_view bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

bool valid_utf8(std::string_view s) { return text::lossy_utf8(s) == s; }

}  // namespace

std::string text(const List& list) {
  if (list.empty()) return "[]\n";
  std::string out = "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Entry& e = list[i];
    out += "  {\n    \"path\": ";
    out += Json(e.path).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += ",\n    \"rank\": ";
    out += rank_text(e.rank);
    out += ",\n    \"last_accessed\": ";
    out += std::to_string(e.last_accessed);
    out += "\n  }";
    out += i + 1 < list.size() ? ",\n" : "\n";
  }
  out += "]\n";
  return out;
}

Result<List> parse(std::string_view bytes) {
  auto doc = TRY(config::parse_document(bytes));
  return read_list(doc.value, &doc);
}

std::optional<List> decode_legacy(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  std::uint32_t version = 0;
  for (int i = 3; i >= 0; --i)
    version = (version << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  if (version != 3 || bytes.size() < 12) return std::nullopt;
  std::uint64_t count = read_u64(bytes, 4);
  std::size_t at = 12;
  List out;  // grown one entry at a time: the count is not trusted for memory
  for (std::uint64_t n = 0; n < count; ++n) {
    if (bytes.size() - at < 8) return std::nullopt;
    std::uint64_t length = read_u64(bytes, at);
    at += 8;
    if (bytes.size() - at < length) return std::nullopt;
    std::string_view path = bytes.substr(at, static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
    if (!valid_utf8(path)) return std::nullopt;
    if (bytes.size() - at < 16) return std::nullopt;
    std::uint64_t rank_bits = read_u64(bytes, at);
    double rank = 0;
    std::memcpy(&rank, &rank_bits, sizeof rank);
    std::uint64_t last = read_u64(bytes, at + 8);
    at += 16;
    out.push_back(Entry{router::Location(path).stored(), rank, last});
  }
  return out;
}

namespace {

// The list in `path`, or when that file is missing the legacy list beside it (or none), without
// writing: `absent` tells the caller that the file is still to be written.
Result<List> read_or_import(const fs::path& path, bool& absent) {
  std::string bytes = TRY(read_bytes(path, absent));
  if (!absent) {
    auto list = parse(bytes);
    if (!list) return fail(Error(config::display(path) + ": " + list.error().message));
    return list;
  }
  const fs::path legacy = path.parent_path() / "db.zo";
  bool no_legacy = false;
  std::string old = TRY(read_bytes(legacy, no_legacy));
  List list;
  if (!no_legacy) {
    auto decoded = decode_legacy(old);
    if (!decoded) return fail(Error("invalid legacy jump list " + config::display(legacy)));
    list = std::move(*decoded);
  }
  return list;
}

}  // namespace

Result<List> load(const fs::path& path) {
  bool absent = false;
  List list = TRY(read_or_import(path, absent));
  if (absent) TRY(save(path, list));
  return list;
}

Result<void> save(const fs::path& path, const List& list) { return config::atomic_write(path, text(list), true); }

namespace {

// The advisory lock beside jumps.json that two processes take around load, change and save. Where it
// cannot be made (a read-only configuration folder) the work goes on without it: nothing can be saved
// there anyway.
class FileLock {
 public:
  explicit FileLock(const fs::path& file) {
    fd_ = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

Result<void> Jumps::change(const std::function<bool(List&)>& edit) {
  std::lock_guard lock(mu_);
  FileLock across(file_);
  // Another window may have written since: its visits are kept by reading the file again.
  list_.reset();
  bool absent = false;
  List copy = TRY(read_or_import(file_, absent));
  // A missing file is written once, with the change (or as it was imported when nothing changed).
  if (!edit(copy) && !absent) {
    list_ = std::move(copy);
    return {};
  }
  TRY(save(file_, copy));
  list_ = std::move(copy);
  return {};
}

namespace {

// One visit of `key` at `now` (see Jumps::add).
void visit(List& list, const std::string& key, std::uint64_t now) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.path == key; });
  if (it != list.end()) {
    it->rank += 1.0;
    it->last_accessed = now;
  } else {
    list.push_back(Entry{key, 1.0, now});
  }
  double sum = 0;
  for (const auto& e : list) sum += e.rank;
  if (sum > kRankLimit) {
    const double factor = kAgedSum / sum;
    for (auto& e : list) e.rank *= factor;
    std::erase_if(list, [](const Entry& e) { return e.rank < 1.0; });
  }
}

}  // namespace

Result<void> Jumps::add(const std::string& key) {
  const std::uint64_t now = workspaces::now();
  return change([&](List& list) {
    visit(list, key, now);
    return true;
  });
}

bool Jumps::queue(std::string key, std::string shown) {
  const std::uint64_t now = workspaces::now();
  std::lock_guard lock(queue_mu_);
  queued_.push_back(Queued{std::move(key), std::move(shown), now});
  return !std::exchange(write_waiting_, true);
}

void Jumps::add_queued() {
  std::vector<Queued> taken;
  auto take = [&] {
    std::lock_guard lock(queue_mu_);
    taken.swap(queued_);
    write_waiting_ = false;
  };
  // The visits are taken once both locks are held, so that those queued while this write waited join it.
  auto written = change([&](List& list) {
    take();
    for (const auto& v : taken) visit(list, v.key, v.when);
    return !taken.empty();
  });
  if (written) return;
  if (taken.empty()) take();  // the list could not be read: these visits fail with it
  for (const auto& v : taken)
    std::fprintf(stderr, "jump list, adding %s: %s\n", v.shown.c_str(), written.error().message.c_str());
}

Result<void> Jumps::remove(const std::string& path) {
  return change([&](List& list) { return std::erase_if(list, [&](const Entry& e) { return e.path == path; }) > 0; });
}

Result<void> Jumps::clear() {
  return change([](List& list) {
    list.clear();
    return true;
  });
}

namespace {

// How much a visit counts by how long ago it was.
double recency(std::uint64_t age) {
  if (age < 3600) return 4.0;
  if (age < 86400) return 2.0;
  if (age < 604800) return 0.5;
  return 0.25;
}

constexpr std::uint64_t kKeepVanished = 7'776'000;  // 90 days

// A folder that can be jumped to: remote folders and GVfs mounts are not probed.
bool available(const router::Location& location) {
  auto local = location.local_path();
  if (!local || vfs::is_gvfs(*local)) return true;
  std::error_code ec;
  return fs::is_directory(fs::path(*local), ec);
}

}  // namespace

QueryResult run_query(List list, const std::vector<std::string>& keywords, const std::optional<std::string>& near,
                      std::size_t limit, std::uint64_t now) {
  struct Candidate {
    int tier = 0;
    std::uint32_t distance = 0;
    double score = 0;
    std::size_t order = 0;
  };
  QueryResult out;
  std::vector<Candidate> candidates;
  std::vector<std::pair<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>>> records;
  List kept;
  kept.reserve(list.size());
  for (auto& entry : list) {
    std::uint32_t distance = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    if (!keywords.empty()) {
      std::string_view display = entry.path;
      if (display.starts_with("local://")) display.remove_prefix(8);
      auto found = matching::match_path(display, keywords);
      if (!found) {
        kept.push_back(std::move(entry));
        continue;
      }
      distance = found->distance;
      ranges = std::move(found->ranges);
    }
    const std::uint64_t age = entry.last_accessed > now ? 0 : now - entry.last_accessed;
    const router::Location at(entry.path);
    if (!available(at)) {
      if (age < kKeepVanished) kept.push_back(std::move(entry));
      continue;
    }
    auto server = at.server_key();
    const int tier = !server ? 1 : (near && *server == *near ? 0 : 2);
    candidates.push_back(Candidate{tier, distance, entry.rank * recency(age), records.size()});
    records.emplace_back(entry.path, std::move(ranges));
    kept.push_back(std::move(entry));
  }
  out.pruned = kept.size() < list.size();
  out.list = std::move(kept);
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.tier != b.tier) return a.tier < b.tier;
    if (a.distance != b.distance) return a.distance < b.distance;
    return std::strong_order(a.score, b.score) > 0;
  });
  std::size_t per_tier[3] = {0, 0, 0};
  for (const auto& c : candidates) {
    if (per_tier[c.tier] >= limit) continue;
    ++per_tier[c.tier];
    out.answers.push_back(std::move(records[c.order]));
  }
  return out;
}

Result<std::vector<Jumps::Match>> Jumps::query(const std::vector<std::string>& keywords,
                                               const std::optional<std::string>& near, std::size_t limit) {
  std::lock_guard lock(mu_);
  FileLock across(file_);
  list_.reset();
  list_ = TRY(load(file_));
  auto worked = core::run_blocking([copy = *list_, keywords, near, limit]() -> Result<QueryResult> {
    return run_query(copy, keywords, near, limit, workspaces::now());
  });
  if (!worked) return fail(std::move(worked).error());
  if (worked->pruned) {
    TRY(save(file_, worked->list));
    list_ = std::move(worked->list);
  }
  std::vector<Match> out;
  for (auto& [path, ranges] : worked->answers) out.push_back(Match{std::move(path), std::move(ranges)});
  return out;
}

std::optional<std::string> home_key() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0] != '\0') {
    home = h;
  } else if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    return std::nullopt;
  }
  // A path: its stored form is built without parsing it.
  if (home.starts_with('/')) return router::local_location(text::lossy_utf8(home));
  return router::Location(text::lossy_utf8(home)).stored();
}

namespace {

// The stored form of a visited location; none for the home folder, which is never recorded.
std::optional<std::string> visit_key(const router::Location& path) {
  std::string key = path.stored();
  if (auto home = home_key(); home && *home == key) return std::nullopt;
  return key;
}

}  // namespace

void record_visit(Jumps& jumps, const router::Location& path) {
  auto key = visit_key(path);
  if (!key) return;
  if (auto r = jumps.add(*key); !r)
    std::fprintf(stderr, "jump list, adding %s: %s\n", path.text().c_str(), r.error().message.c_str());
}

void record_visit_soon(const std::shared_ptr<Jumps>& jumps, const router::Location& path) {
  auto key = visit_key(path);
  if (!key) return;
  if (jumps->queue(std::move(*key), path.text())) core::spawn_pending([jumps] { jumps->add_queued(); });
}

}  // namespace tovrel::jumps
