// Moving file contents to and from the server: downloads streamed through an in-memory pipe by a task
// of their own, uploads spooled to a temporary file and sent with STOU under the exact wanted name, and
// copies inside the server as downloads and uploads again. Nothing sent here can replace or extend an
// existing file: the client never sends STOR, APPE, REST, RNFR or RNTO.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/blocking.hpp"
#include "core/channel.hpp"
#include "core/text.hpp"
#include "ftp/ftp_fs.hpp"
#include "ftp/paths.hpp"
#include "platform/os_error.hpp"
#include "remote/spool.hpp"
#include "transfer/streamed.hpp"
#include "vfs/posix.hpp"

namespace tovrel::ftp {

namespace {

constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr std::size_t kPipeBytes = 1024 * 1024;
// Bytes of the spooled file an upload sends at a time, between looks at its cancellation.
constexpr std::size_t kSendBytes = 1024 * 1024;
constexpr const char* kTimedOut = "FTP: connection timed out";

using Chunk = std::vector<std::byte>;

core::Deadline wait_of(const protocol::Session& session) {
  return core::Deadline::after(session.limits().wait, kTimedOut);
}

bool is_receipt_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// The position of "FILE:" in `line`, in any letter case.
std::size_t find_file_marker(std::string_view line) {
  constexpr std::string_view marker = "file:";
  for (std::size_t at = 0; at + marker.size() <= line.size(); ++at)
    if (text::ascii_iequals(line.substr(at, marker.size()), marker)) return at;
  return std::string_view::npos;
}

// The download task: the data connection into the pipe until its end, then the transfer's final reply.
// Chunks the reader has emptied come back through `spent` and are filled again.
Result<void> pump_download(protocol::Session& session, protocol::StreamBox& data, core::Sender<Chunk>& pipe,
                           core::Receiver<Chunk>& spent, std::stop_token stop) {
  for (;;) {
    Chunk chunk = spent.try_recv().value_or(Chunk());
    chunk.resize(kChunkBytes);
    const std::size_t got = TRY(data->read(std::span<std::byte>(chunk), wait_of(session), stop));
    if (got == 0) break;
    chunk.resize(got);
    if (!pipe.send(std::move(chunk), stop)) {
      if (stop.stop_requested()) return fail(Error::cancelled());
      return fail(Error(platform::os_error_text(EPIPE), EPIPE));
    }
  }
  data.reset();
  TRY(session.finish(stop));
  return {};
}

// The readable side of a download: the pipe's bytes, then the task's outcome. The end of the file is
// reported only once the server has confirmed the transfer.
class DownloadReader final : public vfs::Reader {
 public:
  DownloadReader(core::Receiver<Chunk> pipe, core::Sender<Chunk> spent, core::Background<Result<void>> task)
      : pipe_(std::move(pipe)), spent_(std::move(spent)), task_(std::move(task)) {}

  Result<std::size_t> read(std::span<std::byte> into, std::stop_token stop) override {
    if (into.empty() || done_) return 0;
    while (held_at_ == held_.size()) {
      if (held_.capacity() > 0) (void)spent_.send(std::exchange(held_, Chunk()));  // never waits: unbounded
      auto next = pipe_.recv(stop);
      if (!next) {
        if (stop.stop_requested()) return fail(Error::cancelled());
        return finish(stop);
      }
      held_ = std::move(*next);
      held_at_ = 0;
    }
    const std::size_t n = std::min(into.size(), held_.size() - held_at_);
    std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(held_at_), n, into.begin());
    held_at_ += n;
    return n;
  }
  bool stops_promptly() const override { return true; }

 private:
  Result<std::size_t> finish(std::stop_token stop) {
    auto answer = task_.wait(stop);
    if (!answer && answer.error() == core::Unanswered::stopped) return fail(Error::cancelled());
    done_ = true;
    if (!answer) return fail(Error(core::kTaskFailed, EIO));
    if (!*answer) return fail(Error(answer->error().message, EIO));
    return 0;
  }

  core::Receiver<Chunk> pipe_;
  core::Sender<Chunk> spent_;
  core::Background<Result<void>> task_;
  bool done_ = false;
  Chunk held_;
  std::size_t held_at_ = 0;
};

Error different_receipt(const std::string& receipt) {
  return Error("FTP: server created a different unique name or upload was cancelled; inspect " + receipt +
               ". This server must support exact-name STOU uploads; no existing file was overwritten");
}

// Steps after STOU was accepted: the file's bytes, the end of the data, and the server's confirmation.
// A plain connection takes the bytes straight from the spooled file; a secured one through a buffer.
Result<void> send_upload(protocol::Session& session, protocol::StreamBox& data, remote::SpoolFile& file,
                         std::stop_token cancelled) {
  bool direct = true;
  while (direct) {
    if (cancelled.stop_requested()) return fail(Error::cancelled());
    const auto sent = TRY(data->send_file(file.fd(), kSendBytes, wait_of(session), cancelled));
    if (!sent)
      direct = false;
    else if (*sent == 0)
      break;
  }
  std::vector<std::byte> chunk(direct ? 0 : kSendBytes);
  while (!direct) {
    if (cancelled.stop_requested()) return fail(Error::cancelled());
    const std::size_t got = TRY(file.read(std::span<std::byte>(chunk)));
    if (got == 0) break;
    TRY(protocol::write_all(*data, std::span<const std::byte>(chunk.data(), got), wait_of(session), cancelled));
  }
  TRY(data->flush(wait_of(session), cancelled));
  TRY(data->shutdown(wait_of(session), cancelled));
  std::byte extra[1];
  if (TRY(data->read(std::span<std::byte>(extra), wait_of(session), cancelled)) != 0)
    return fail(Error("FTP: unexpected data after upload"));
  data.reset();
  TRY(session.finish(cancelled));
  return {};
}

// The control connection of an upload, made while its file is still being spooled so that signing in
// costs nothing once the file is complete. It is started by the first write (a writer dropped before
// it wrote connects to nothing) and taken by the upload step when it is still fresh then; a connection
// that failed, or that waited so long that the server may have dropped it, is left for a new one, made
// by the step as it would without this one. Its failure alone never takes the location offline.
class EarlySignIn {
 public:
  explicit EarlySignIn(std::shared_ptr<FtpFS> fs) : fs_(std::move(fs)) {}

  void start() {
    std::lock_guard lock(mu_);
    if (task_) return;
    task_.emplace(core::start_blocking([fs = fs_](std::stop_token aborted) -> Result<Ready> {
      protocol::Session session = TRY(fs->sign_in(aborted));
      return Ready{std::move(session), core::Clock::now()};
    }));
  }

  // The connection when it is ready and fresh; waits for one still signing in.
  std::optional<protocol::Session> take(const FtpFS& fs, std::stop_token cancelled) {
    std::optional<core::Background<Result<Ready>>> task;
    {
      std::lock_guard lock(mu_);
      task = std::exchange(task_, std::nullopt);
    }
    if (!task) return std::nullopt;
    auto answer = task->wait(cancelled);
    if (!answer || !*answer || !fs.live() || core::Clock::now() - (*answer)->at > kFreshFor) return std::nullopt;
    return std::move((*answer)->session);
  }

 private:
  struct Ready {
    protocol::Session session;
    core::Clock::time_point at;
  };
  // Well within the idle limit of common servers (a few minutes at least).
  static constexpr auto kFreshFor = std::chrono::seconds(20);

  std::mutex mu_;
  std::shared_ptr<FtpFS> fs_;
  std::optional<core::Background<Result<Ready>>> task_;
};

// The spooled upload's writer, which starts the early sign-in at its first write.
class UploadWriter final : public vfs::Writer {
 public:
  UploadWriter(std::unique_ptr<remote::UploadWriter> spool, std::shared_ptr<EarlySignIn> early)
      : spool_(std::move(spool)), early_(std::move(early)) {}

  Result<void> write(std::span<const std::byte> data, std::stop_token stop) override {
    if (!started_) {
      started_ = true;
      early_->start();
    }
    return spool_->write(data, std::move(stop));
  }
  Result<void> shutdown(std::stop_token stop) override { return spool_->shutdown(std::move(stop)); }
  bool stops_promptly() const override { return spool_->stops_promptly(); }

 private:
  std::unique_ptr<remote::UploadWriter> spool_;
  std::shared_ptr<EarlySignIn> early_;
  bool started_ = false;
};

}  // namespace

Result<std::string> unique_path(const std::vector<std::string>& lines, std::string_view wanted) {
  for (const std::string& line : lines) {
    const std::size_t at = find_file_marker(line);
    if (at == std::string_view::npos) continue;
    std::string_view name = std::string_view(line).substr(at + 5);
    name = text::trim(name);
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    bool bad = name.empty();
    for (std::size_t i = 0; !bad && i < name.size();) bad = is_receipt_control(text::next_code_point(name, i));
    if (bad) return fail(Error("FTP: invalid STOU file receipt; inspect the destination folder"));
    if (name.front() == '/') return clean_path(name);
    const auto folder = vfs::posix::parent(std::string(wanted));
    if (!folder) return fail(Error("FTP: invalid upload path"));
    return vfs::posix::join(*folder, std::string(name));
  }
  return fail(Error(
      "FTP: STOU did not identify its unique file; upload stopped. Inspect the destination folder before retrying"));
}

Result<std::string> FtpFS::writable(const std::string& path) {
  Result<std::string> cleaned = clean_path(path);
  if (cleaned && *cleaned == "/") return fail(Error("FTP: the connection root cannot be changed or deleted"));
  return cleaned;
}

Result<void> FtpFS::absent(const std::string& path, std::stop_token stop) {
  if (!vfs::posix::parent(path)) return fail(Error("FTP: invalid destination"));
  protocol::Session session = TRY(this->session(stop));
  return absent(session, path, stop);
}

Result<void> FtpFS::absent(protocol::Session& session, const std::string& path, std::stop_token stop) {
  const auto folder = vfs::posix::parent(path);
  if (!folder) return fail(Error("FTP: invalid destination"));
  const std::string cleaned = TRY(clean_path(*folder));
  for (const vfs::FileMeta& entry : TRY(track(session.listing(cleaned, stop))))
    if (entry.path == path) return fail(Error("FTP: destination already exists"));
  return {};
}

Result<std::unique_ptr<vfs::Reader>> FtpFS::get_reader(const std::string& path, std::stop_token stop) {
  protocol::Session session = TRY(this->session(stop));
  const std::string native = TRY(protocol::Session::native(home_, path));
  auto started = [&]() -> Result<protocol::StreamBox> {
    auto [data, reply] = TRY(session.begin("RETR", native, "RETR", stop));
    return session.protect(std::move(data), stop);
  };
  protocol::StreamBox data = TRY(track(started()));

  auto [tx, rx] = core::channel<Chunk>(kPipeBytes / kChunkBytes);
  auto [spent_tx, spent_rx] = core::channel<Chunk>();
  auto task = core::start_blocking([session = std::move(session), data = std::move(data), tx = std::move(tx),
                                    spent = std::move(spent_rx),
                                    fs = clone()](std::stop_token aborted) mutable -> Result<void> {
    auto outcome = fs->track(pump_download(session, data, tx, spent, aborted));
    tx.close();
    return outcome;
  });
  return std::unique_ptr<vfs::Reader>(
      std::make_unique<DownloadReader>(std::move(rx), std::move(spent_tx), std::move(task)));
}

Result<std::uint64_t> FtpFS::get_file_size(const std::string& path, std::stop_token stop) {
  const vfs::FileMeta entry = TRY(meta(path, stop));
  return entry.is_dir ? 0 : entry.size;
}

// Nothing reaches the server before the writer is shut down, so there is nothing here to cancel. The
// upload signs in while its file is still being spooled (see EarlySignIn), then checks that the name is
// free and announces the file on that one connection once the spool is complete.
Result<std::unique_ptr<vfs::Writer>> FtpFS::get_writer(const std::string& path, std::stop_token) {
  std::string cleaned = TRY(writable(path));
  auto early = std::make_shared<EarlySignIn>(clone());
  auto step = [fs = clone(), early, path = std::move(cleaned)](remote::SpoolFile& file,
                                                               std::stop_token cancelled) -> Result<void> {
    return fs->track([&]() -> Result<void> {
      if (cancelled.stop_requested()) return fail(Error::cancelled());
      std::optional<protocol::Session> ready = early->take(*fs, cancelled);
      if (!ready) ready.emplace(TRY(fs->session(cancelled)));
      protocol::Session& session = *ready;
      TRY(fs->absent(session, path, cancelled));
      if (cancelled.stop_requested()) return fail(Error::cancelled());
      const std::string wanted = TRY(protocol::Session::native(fs->home(), path));
      auto [data, reply] = TRY(session.begin("STOU", wanted, "STOU", cancelled));
      const std::string receipt = TRY(unique_path(reply.lines, wanted));
      auto secured = session.protect(std::move(data), cancelled);
      if (receipt != wanted || cancelled.stop_requested()) return fail(different_receipt(receipt));
      if (!secured) return fail(secured.error());
      if (auto sent = send_upload(session, *secured, file, cancelled); !sent)
        return fail(Error(sent.error().message + "; FTP upload may remain at " + receipt +
                          "; refresh and inspect before retrying"));
      return {};
    }());
  };
  return std::unique_ptr<vfs::Writer>(
      std::make_unique<UploadWriter>(remote::spooled_upload(std::nullopt, std::move(step)), std::move(early)));
}

Result<void> FtpFS::copy_file(const std::string& from, const std::string& to,
                              const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  const std::string source = TRY(clean_path(from));
  const std::string destination = TRY(clean_path(to));
  if (vfs::posix::is_within(destination, source)) return fail(Error("FTP: cannot copy an entry inside itself"));
  return transfer::copy_within(*this, source, destination, progress, stop);
}

Result<void> FtpFS::rename(const std::string&, const std::string&, std::stop_token) {
  return fail(
      Error("FTP: no-overwrite rename is unavailable; use Copy or Move on a server with exact-name STOU support"));
}

}  // namespace tovrel::ftp
