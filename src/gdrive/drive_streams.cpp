// Byte streams of the Drive back end. A reader downloads (or exports) a file. A writer feeds a small
// in-memory pipe that a resumable upload of a new file reads from the moment the writer is made; the
// file exists once the writer has been shut down and the upload has ended.
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>

#include "core/blocking.hpp"
#include "gdrive/drive_fs.hpp"

namespace tovrel::gdrive {

namespace {

constexpr std::size_t kPipeBytes = 256 * 1024;

// The bytes between the writer and the upload, at most kPipeBytes of them.
struct Pipe {
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<std::byte> bytes;
  bool closed = false;       // the writing end is done
  bool reader_gone = false;  // the upload stopped reading

  // False when the reading end is gone before everything was taken.
  bool put(std::span<const std::byte> data, std::stop_token stop) {
    std::unique_lock lock(mu);
    while (!data.empty()) {
      if (!cv.wait(lock, stop, [&] { return reader_gone || bytes.size() < kPipeBytes; })) return true;
      if (reader_gone) return false;
      const std::size_t n = std::min(data.size(), kPipeBytes - bytes.size());
      bytes.insert(bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      data = data.subspan(n);
      cv.notify_all();
    }
    return true;
  }
  void close() {
    std::lock_guard lock(mu);
    closed = true;
    cv.notify_all();
  }
};

class PipeReader final : public vfs::Reader {
 public:
  explicit PipeReader(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  ~PipeReader() override {
    std::lock_guard lock(pipe_->mu);
    pipe_->reader_gone = true;
    pipe_->cv.notify_all();
  }
  Result<std::size_t> read(std::span<std::byte> into, std::stop_token stop) override {
    std::unique_lock lock(pipe_->mu);
    if (!pipe_->cv.wait(lock, stop, [&] { return pipe_->closed || !pipe_->bytes.empty(); }))
      return fail(Error::cancelled());
    const std::size_t n = std::min(into.size(), pipe_->bytes.size());
    std::copy_n(pipe_->bytes.begin(), n, into.begin());
    pipe_->bytes.erase(pipe_->bytes.begin(), pipe_->bytes.begin() + static_cast<std::ptrdiff_t>(n));
    pipe_->cv.notify_all();
    return n;
  }

 private:
  std::shared_ptr<Pipe> pipe_;
};

using Outcome = Result<void>;

}  // namespace

// The writer of a new Drive file: bytes go through the pipe into the upload running beside it.
class UploadWriter final : public vfs::Writer {
 public:
  UploadWriter(std::shared_ptr<Pipe> pipe, std::shared_ptr<std::atomic<bool>> finished,
               std::shared_ptr<std::stop_source> abort, core::Background<Outcome> task)
      : pipe_(std::move(pipe)), finished_(std::move(finished)), abort_(std::move(abort)), task_(std::move(task)) {}

  // Dropped while open: the upload is cancelled and no file is made. After shutdown began, the upload
  // finishes by itself.
  ~UploadWriter() override {
    if (!done_ && !finished_->load()) abort_->request_stop();
    pipe_->close();
  }

  Result<void> write(std::span<const std::byte> data, std::stop_token stop) override {
    if (pipe_->put(data, stop)) {
      if (stop.stop_requested()) return fail(Error::cancelled());
      return {};
    }
    if (!done_) {
      auto ended = outcome(stop);
      if (!ended) return ended;
    }
    return fail(Error("Broken pipe", EPIPE));
  }

  Result<void> shutdown(std::stop_token stop) override {
    if (done_) return {};
    finished_->store(true);
    pipe_->close();
    return outcome(stop);
  }

  Result<void> outcome(std::stop_token stop) {
    auto answer = task_.wait(stop);
    if (!answer) {
      if (answer.error() == core::Unanswered::stopped) return fail(Error::cancelled());
      done_ = true;
      return fail(Error(core::kTaskFailed));
    }
    done_ = true;
    return std::move(*answer);
  }

 private:
  std::shared_ptr<Pipe> pipe_;
  std::shared_ptr<std::atomic<bool>> finished_;
  std::shared_ptr<std::stop_source> abort_;
  core::Background<Outcome> task_;
  bool done_ = false;
};

Result<std::unique_ptr<vfs::Reader>> GoogleDriveFS::get_reader(const std::string& path, std::stop_token stop) {
  auto n = TRY(resolve(path, stop));
  std::optional<std::string> export_type;
  switch (n.kind) {
    case NodeKind::Native:
      return tovrel::fail(Error(n.name + " only opens in Google Drive in a browser: it has no file to download"));
    case NodeKind::Folder:
    case NodeKind::Virtual: return tovrel::fail(Error(path + " is a folder"));
    case NodeKind::Export: export_type = std::string(n.format->export_type); break;
    case NodeKind::File: break;
  }
  auto reader = api_->download(n.target, export_type, stop);
  if (!reader) return tovrel::fail(fail(reader.error()));
  return std::move(*reader);
}

Result<std::unique_ptr<vfs::Writer>> GoogleDriveFS::get_writer(const std::string& path, std::stop_token stop) {
  auto [parent, name] = TRY(slot(path, stop));
  auto pipe = std::make_shared<Pipe>();
  api::Body body;
  body.reader = std::make_unique<PipeReader>(pipe);
  auto finished = body.finished;
  auto abort = std::make_shared<std::stop_source>();
  // The upload keeps the client and the back end alive until it ends; its failures are the upload's
  // own and leave the cache and the sign-in flag alone.
  auto self = std::static_pointer_cast<GoogleDriveFS>(shared_from_this());
  auto task = core::start_blocking([self, api = api_, target = parent.target, name, abort,
                                    body = std::make_shared<api::Body>(std::move(body))]() -> Outcome {
    auto record = api->upload(target, drive_title(name), std::move(*body), abort->get_token());
    if (!record) return tovrel::fail(record.error().error());
    self->cache().insert(target, node(std::move(*record), name));
    return {};
  });
  return std::unique_ptr<vfs::Writer>(std::make_unique<UploadWriter>(pipe, finished, abort, std::move(task)));
}

}  // namespace tovrel::gdrive
