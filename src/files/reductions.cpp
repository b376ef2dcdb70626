#include "files/reductions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "files/created_batch.hpp"
#include "files/targets.hpp"
#include "operations/jobs.hpp"
#include "operations/task.hpp"
#include "platform/fd.hpp"
#include "platform/leftovers.hpp"
#include "platform/native_path.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"
#include "platform/rename.hpp"
#include "preview/image_reduce.hpp"
#include "preview/pdf_reduce.hpp"

namespace tovrel::files {

namespace {

namespace reduce = preview::image_reduce;

constexpr std::string_view kEstimating = "Estimating image size";
constexpr std::string_view kReducingImages = "Reducing image size";
constexpr std::string_view kReducingPdfs = "Reducing PDF size";
constexpr std::size_t kMostEstimates = 8;
constexpr std::size_t kSampleCacheSize = 8;
// The largest picture file read into memory to be estimated or reduced; larger files are refused before
// a byte is read (decoding itself has its own budget).
constexpr std::uint64_t kLargestImage = 256ull * 1024 * 1024;
constexpr const char* kImageTooLarge = "the file is larger than 256 MiB";

// The whole picture file, or a refusal when it is larger than the bound (also one that grew since it
// was listed).
Result<std::string> read_image(const std::string& path, std::uint64_t listed_size) {
  if (listed_size > kLargestImage) return fail(Error(kImageTooLarge));
  // A FIFO or device under a picture's name is refused, never waited on.
  auto bytes = platform::read_regular_file(path, kLargestImage);
  if (!bytes && bytes.error().os_code == EFBIG) return fail(Error(kImageTooLarge));
  return bytes;
}

// The private work folder a reduced copy is written in, beside the original in the local `folder`; held
// open until the copy takes its name, so that a folder put under its name meanwhile receives nothing.
Result<platform::leftovers::WorkFolder> work_folder(const std::string& folder) {
  platform::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(platform::os_error("cannot open", folder, errno));
  return platform::leftovers::WorkFolder::make(dir.get(), folder, platform::leftovers::kReduce);
}

// ---- The estimate's sample cache --------------------------------------------------------------------

using MadeSample = Result<std::shared_ptr<const reduce::Sample>>;

std::atomic<std::uint64_t> samples_counted{0};

MadeSample sample_of(const std::string& path, std::uint64_t size) {
  samples_counted.fetch_add(1, std::memory_order_relaxed);
  auto bytes = TRY(read_image(path, size));
  auto s = TRY(core::run_blocking([bytes = std::move(bytes)]() { return reduce::make_sample(bytes); }));
  return std::make_shared<const reduce::Sample>(std::move(s));
}

struct CachedSample {
  std::string location;
  std::uint64_t size = 0;
  std::shared_future<MadeSample> sample;  // ready once the estimate that added the entry has made it
};

// The samples of the last eight files estimated (or why none could be made), least recently used first.
// A file whose size changed is a new entry. The lock is held only to look up and to add an entry: the
// estimate that adds one makes its sample outside the lock, so that one slow picture holds up no other
// estimate, and an estimate of the same file meanwhile waits for that sample instead of making its own.
class SampleCache {
 public:
  // The sample of the file at the local `path` (its entry's location `location`) as `size` bytes.
  MadeSample sample(const std::string& location, const std::string& path, std::uint64_t size) {
    std::promise<MadeSample> making;
    std::shared_future<MadeSample> ready;
    bool ours = false;
    {
      std::lock_guard lock(mu_);
      auto it = std::ranges::find_if(entries_,
                                     [&](const CachedSample& e) { return e.location == location && e.size == size; });
      if (it != entries_.end()) {
        std::rotate(it, it + 1, entries_.end());  // now the most recently used
      } else {
        if (entries_.size() >= kSampleCacheSize) entries_.erase(entries_.begin());
        entries_.push_back({location, size, making.get_future().share()});
        ours = true;
      }
      ready = entries_.back().sample;
    }
    if (ours) {
      // Those waiting are answered whatever happens here.
      MadeSample made = fail(Error(core::kTaskFailed));
      try {
        made = sample_of(path, size);
      } catch (...) {
      }
      making.set_value(std::move(made));
    }
    return ready.get();
  }

 private:
  std::mutex mu_;
  std::vector<CachedSample> entries_;
};

SampleCache& samples() {
  static SampleCache cache;
  return cache;
}

std::optional<std::uint64_t> estimate_image(const vfs::FileMeta& entry, const reduce::Options& options) {
  if (entry.is_dir || !split_extension(entry.name)) return std::nullopt;
  auto path = local(kEstimating, entry.path.str());
  if (!path) return std::nullopt;
  auto sample = samples().sample(entry.path.str(), *path, entry.size);
  if (!sample) return std::nullopt;
  auto size = core::run_blocking(
      [s = *sample, options]() -> Result<std::optional<std::uint64_t>> { return reduce::estimate_size(*s, options); });
  return size ? *size : std::nullopt;
}

// ---- The task both reductions share -----------------------------------------------------------------

// How one file's reduction ended when it ended without error: its size before, and the copy's size when
// a copy was placed (absent: the copy was not smaller, nothing was placed).
struct Reduced {
  std::uint64_t before = 0;
  std::optional<std::uint64_t> after;
};

// What the reduction of one file sees of its run.
struct Frame {
  operations::Context& context;
  CreatedBatch& batch;
  std::uint64_t done_before = 0;  // listed bytes of the files finished before this one
};

using ReduceOne = std::function<Result<Reduced>(const vfs::FileMeta& entry, Frame& frame)>;

struct Kind {
  std::string_view verb;  // of the progress label ("Reducing")
  std::string_view noun;  // plural, of both labels ("images")
};

// One reduced copy per chosen file, each converted without the mutation lock and put in place holding
// it. The progress counts the files' listed bytes.
class Reduce final : public operations::Task {
 public:
  Reduce(router::VfsRouter& router, const Targets& targets, Kind kind, const ReduceOne& reduce_one)
      : router_(router), targets_(targets), kind_(kind), reduce_one_(reduce_one) {
    batch.folder = targets.location;
    for (const auto& e : targets.entries) batch.scope.paths.push_back(e.path.str());
  }

  Result<operations::Plan> plan(operations::Context&) override {
    operations::Plan plan;
    for (const auto& e : targets_.entries) plan.items.push_back({e.name, e.size});
    return plan;
  }

  Result<operations::ItemResult> step(std::size_t index, const operations::Item&,
                                      operations::Context& context) override {
    const auto& entry = targets_.entries[index];
    Frame frame{context, batch, done_before_};
    auto done = reduce_one_(entry, frame);
    done_before_ += entry.size;
    if (!done) {
      if (context.cancelled()) return batch.cancelled(entry.name, done.error());
      batch.error(entry.name, done.error().message);
      return operations::ItemResult::failed;
    }
    if (!done->after) ++batch.count;  // handled, though nothing was made
    reductions.push_back({entry.name, done->before, done->after});
    return operations::ItemResult::processed;
  }

  // What was made is recorded for undo however the run ended.
  void finish(operations::Ending, operations::Context& context) override {
    batch.hand_undo(context, batch.undo_label(router_, "Reduce", kind_.noun));
  }

  CreatedBatch batch;
  std::vector<Reduction> reductions;

 private:
  router::VfsRouter& router_;
  const Targets& targets_;
  Kind kind_;
  const ReduceOne& reduce_one_;
  std::uint64_t done_before_ = 0;
};

Result<ReduceReport> run_reductions(operations::AppHandle app, state::Backend& backend, const Targets& targets,
                                    const std::string& op_id, Kind kind, const ReduceOne& reduce_one) {
  Reduce task(*backend.router, targets, kind, reduce_one);
  operations::RunOptions options;
  options.id = op_id;
  options.label = operations::batch_label(kind.verb, targets.entries, kind.noun);
  options.app = std::move(app);
  // Counted before the first progress event goes out.
  options.items = targets.entries.size();
  for (const auto& e : targets.entries) options.total += e.size;
  // A file is converted first; only its copy's placing waits for the mutation lock.
  options.mutates = false;
  auto summary = operations::run(backend.operations, task, std::move(options));
  auto outcome = std::move(task.batch).finish(backend, summary);
  if (!outcome) return fail(outcome.error());
  return ReduceReport{std::move(*outcome), std::move(task.reductions)};
}

// Puts the finished copy `inner` of the work folder in place under the free variant of `name` in `folder`
// (the folder the work folder was made in), holding the mutation lock, and records it.
Result<void> place(state::Backend& backend, Frame& frame, const platform::leftovers::WorkFolder& work,
                   const char* inner, const router::Location& folder, const std::string& name) {
  auto guard = frame.context.lock();
  if (!guard) return fail(Error::cancelled());
  auto& router = *backend.router;
  auto free = TRY(router.free_name(folder, name, {}));
  auto target = TRY(router.join(folder, free));
  if (auto placed = platform::filesystem::rename_no_replace_at(work.fd(), inner, work.parent_fd(), free); !placed)
    return fail(platform::os_error("cannot create", target.text(), placed.error().os_code));
  frame.batch.created(router, target);
  frame.batch.scope.locations.push_back(std::move(target));
  return {};
}

// The folder of the entry at `entry`, when the reduced copy may be written there.
Result<router::Location> writable_parent(router::VfsRouter& router, const router::Location& entry,
                                         std::string_view invalid) {
  auto parent = router.entry_parent_location(entry);
  if (!parent) return fail(Error(std::string(invalid)));
  if (!router.capabilities(*parent).write) return fail("this location is read-only");
  return std::move(*parent);
}

Result<Reduced> reduce_image(state::Backend& backend, const vfs::FileMeta& entry, const reduce::Options& options,
                             Frame& frame) {
  auto& router = *backend.router;
  const auto& progress = frame.context.progress();
  const router::Location at(entry.path.str());
  auto path = TRY(local(kReducingImages, at));
  auto parent = TRY(writable_parent(router, at, "Invalid image location"));
  auto split = split_extension(entry.name);
  if (!split) return fail("it is not a JPEG or PNG image");
  auto bytes = TRY(read_image(path, entry.size));
  const std::uint64_t before = bytes.size();
  auto reduced =
      TRY(core::run_blocking([bytes = std::move(bytes), options]() { return reduce::reduce_bytes(bytes, options); }));
  if (reduced.bytes.size() >= before) return Reduced{before, std::nullopt};
  if (progress->cancelled()) return fail(Error::cancelled());
  auto [stem, extension] = std::move(*split);
  if (reduced.jpeg && !text::ascii_lower(extension).starts_with("jp")) extension = "jpg";
  auto folder = TRY(local(kReducingImages, parent));
  auto work = TRY(core::run_blocking([&folder] { return work_folder(folder); }));
  if (auto written = write_new_at(work.fd(), "reduced", reduced.bytes); !written)
    return fail("cannot write a temporary file: " + written.error().message);
  TRY(place(backend, frame, work, "reduced", parent, stem + " (reduced)." + extension));
  // A leftover work folder is only untidy.
  (void)core::run_blocking([&work]() { return work.remove(); });
  return Reduced{before, reduced.bytes.size()};
}

// The Ghostscript setting of a quality name.
std::optional<std::string_view> pdf_settings(std::string_view quality) {
  if (quality == "screen") return "-dPDFSETTINGS=/screen";
  if (quality == "ebook") return "-dPDFSETTINGS=/ebook";
  if (quality == "printer") return "-dPDFSETTINGS=/printer";
  return std::nullopt;
}

Result<Reduced> reduce_pdf(state::Backend& backend, const vfs::FileMeta& entry, std::string_view settings,
                           Frame& frame) {
  auto& router = *backend.router;
  const router::Location at(entry.path.str());
  auto path = TRY(local(kReducingPdfs, at));
  if (TRY(preview::pdf::is_signed(path)))
    return fail("it is digitally signed, and a rewritten copy would invalidate the signature");
  auto parent = TRY(writable_parent(router, at, "Invalid PDF location"));
  auto folder = TRY(local(kReducingPdfs, parent));
  auto work = TRY(core::run_blocking([&folder] { return work_folder(folder); }));
  // From here on the work folder goes, with whatever is left in it, however the file ends.
  auto result = [&]() -> Result<Reduced> {
    // Ghostscript writes through this process's handle of the work folder, never through its name.
    const std::string output_path =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(work.fd()) + "/reduced.pdf";
    const auto& progress = frame.context.progress();
    const std::uint64_t before = frame.done_before, size = entry.size;
    TRY(preview::pdf::reduce(path, output_path, settings, *progress, [&](std::uint64_t pages, std::uint64_t page) {
      if (pages == 0) return;
      progress->done.store(before + size * std::min(page, pages) / pages);
    }));
    auto written = TRY(core::run_blocking([&work]() -> Result<std::uint64_t> {
      struct stat st {};
      if (::fstatat(work.fd(), "reduced.pdf", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return fail(platform::system_error(errno ? errno : EINVAL));
      return std::uint64_t(st.st_size);
    }));
    if (written >= entry.size) return Reduced{entry.size, std::nullopt};
    TRY(place(backend, frame, work, "reduced.pdf", parent,
              entry.name.substr(0, entry.name.size() - 4) + " (reduced).pdf"));
    return Reduced{entry.size, written};
  }();
  (void)core::run_blocking([&work]() { return work.remove(); });  // a leftover work folder is only untidy
  return result;
}

bool is_pdf_name(std::string_view name) { return text::ascii_lower(name).ends_with(".pdf"); }

}  // namespace

namespace {

// {name, before, after} of a file's sizes: an estimate's or a reduction's.
template <typename Sizes>
Json sizes_to_json(const Sizes& s) {
  Json out = Json::object();
  out["name"] = s.name;
  out["before"] = s.before;
  out["after"] = s.after ? Json(*s.after) : Json(nullptr);
  return out;
}

}  // namespace

Json to_json(const ImageEstimate& e) { return sizes_to_json(e); }

Json to_json(const ReduceReport& r) {
  Json reductions = Json::array();
  for (const auto& x : r.reductions) reductions.push_back(sizes_to_json(x));
  Json out = Json::object();
  out["outcome"] = to_json(r.outcome);
  out["reductions"] = std::move(reductions);
  return out;
}

std::optional<std::pair<std::string, std::string>> split_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string extension(name.substr(dot + 1));
  std::string lower = text::ascii_lower(extension);
  if (lower != "jpg" && lower != "jpeg" && lower != "png") return std::nullopt;
  return std::pair{std::string(name.substr(0, dot)), std::move(extension)};
}

Result<void> write_new_at(int folder, const std::string& name, std::string_view bytes) {
  int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(platform::system_error(errno));
  auto written = platform::write_all(fd, std::as_bytes(std::span(bytes.data(), bytes.size())));
  if (written && ::fsync(fd) != 0) written = fail(platform::system_error(errno));
  if (::close(fd) != 0 && written) written = fail(platform::system_error(errno));
  if (!written) ::unlinkat(folder, name.c_str(), 0);
  return written;
}

Result<std::vector<ImageEstimate>> estimate_images(state::Backend& backend, state::PaneId pane,
                                                   const std::string& tab_id, const std::vector<std::string>& names,
                                                   std::optional<std::uint32_t> max_side, unsigned quality,
                                                   bool to_jpeg) {
  auto options = TRY(reduce::Options::make(max_side, quality, to_jpeg));
  if (names.size() > kMostEstimates)
    return fail("Estimate at most " + std::to_string(kMostEstimates) + " images at a time");
  auto targets = TRY(entries(backend, pane, tab_id, names));
  std::vector<core::Background<std::optional<std::uint64_t>>> jobs;
  jobs.reserve(targets.entries.size());
  for (const auto& entry : targets.entries)
    jobs.push_back(core::start_blocking([entry, options]() { return estimate_image(entry, options); }));
  std::vector<ImageEstimate> out;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    auto after = jobs[i].wait();
    const auto& entry = targets.entries[i];
    out.push_back({entry.name, entry.size, after ? *after : std::nullopt});
  }
  return out;
}

std::uint64_t samples_made() { return samples_counted.load(std::memory_order_relaxed); }

Result<ReduceReport> reduce_images(operations::AppHandle app, state::Backend& backend, state::PaneId pane,
                                   const std::string& tab_id, const std::vector<std::string>& names,
                                   std::optional<std::uint32_t> max_side, unsigned quality, bool to_jpeg,
                                   const std::string& op_id) {
  auto options = TRY(reduce::Options::make(max_side, quality, to_jpeg));
  auto targets = TRY(entries(backend, pane, tab_id, names));
  if (targets.entries.empty()) return fail("Select images to reduce");
  for (const auto& e : targets.entries)
    if (e.is_dir || !split_extension(e.name)) return fail(in_quotes(e.name) + " is not a JPEG or PNG image");
  return run_reductions(
      app, backend, targets, op_id, {"Reducing", "images"},
      [&](const vfs::FileMeta& entry, Frame& frame) { return reduce_image(backend, entry, options, frame); });
}

Result<ReduceReport> reduce_pdfs(operations::AppHandle app, state::Backend& backend, state::PaneId pane,
                                 const std::string& tab_id, const std::vector<std::string>& names,
                                 const std::string& quality, const std::string& op_id) {
  auto settings = pdf_settings(quality);
  if (!settings) return fail("Unknown PDF quality " + in_quotes(quality));
  auto targets = TRY(entries(backend, pane, tab_id, names));
  if (targets.entries.empty()) return fail("Select PDF files to reduce");
  for (const auto& e : targets.entries)
    if (e.is_dir || !is_pdf_name(e.name)) return fail(in_quotes(e.name) + " is not a PDF file");
  return run_reductions(
      app, backend, targets, op_id, {"Reducing", "PDFs"},
      [&](const vfs::FileMeta& entry, Frame& frame) { return reduce_pdf(backend, entry, *settings, frame); });
}

}  // namespace tovrel::files
