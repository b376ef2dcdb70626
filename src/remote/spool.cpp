#include "remote/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/leftovers.hpp"
#include "platform/os_error.hpp"

namespace tovrel::remote {

namespace {

// The writer gathers what it is given into pieces as large as the pipe and hands over one at a time:
// the task is woken once per 256 KiB rather than once per caller's chunk, which on a busy machine is
// what a spooled copy spends most of its time waiting for. The task hands each piece back once it is in
// the file, and the writer fills it again: a fresh piece each time would cost a page fault per 4 KiB
// the writer copies, more than the copy itself.
constexpr std::size_t kPieceBytes = kSpoolPipeBytes;
constexpr std::size_t kPipePieces = kSpoolPipeBytes / kPieceBytes;

Error system_error(int code) { return Error(platform::os_error_text(code), code); }

// An unnamed file in TMPDIR (else /tmp), gone when closed; where the file system cannot make one
// without a name, a named one is made and its name removed at once.
Result<int> anonymous_file() {
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env && *env ? env : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR) return fail(system_error(errno));
  std::string name = dir + "/" + platform::leftovers::work_prefix("upload") + "XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno));
  ::unlink(name.c_str());
  return fd;
}

Result<void> write_all(int fd, const std::byte* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> run_upload(core::Receiver<UploadWriter::Piece> pipe, core::Sender<UploadWriter::Piece> spent,
                        const std::atomic<bool>& finished, std::stop_token cancelled, std::stop_token aborted,
                        const std::optional<UploadLimit>& limit, UploadStep& step, std::shared_ptr<SentCount> sent) {
  SpoolFile file(TRY(anonymous_file()), std::move(sent));
  std::uint64_t received = 0;
  const std::uint64_t most = limit ? limit->bytes + 1 : std::numeric_limits<std::uint64_t>::max();
  while (received < most) {
    auto piece = pipe.recv(aborted);
    if (!piece) break;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(piece->size(), most - received));
    TRY(write_all(file.fd(), piece->data(), take));
    received += take;
    piece->clear();
    (void)spent.send(std::move(*piece));  // never waits: unbounded
  }
  { auto gone = std::move(pipe); }  // later writes fail and wait for this task's outcome
  spent.close();
  if (limit && received > limit->bytes) return fail(Error(limit->message));
  if (!finished.load() || cancelled.stop_requested()) return fail(Error::cancelled());
  if (::lseek(file.fd(), 0, SEEK_SET) < 0) return fail(system_error(errno));
  file.set_size(received);
  TRY(step(file, std::move(cancelled)));
  file.completed();
  return {};
}

}  // namespace

void SentCount::reach(std::uint64_t position) {
  std::lock_guard lock(mu);
  if (position <= furthest) return;
  const std::uint64_t before = std::exchange(furthest, position);
  if (counter) counter(position - before);
}

SpoolFile::~SpoolFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> SpoolFile::read(std::span<std::byte> into) {
  for (;;) {
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(system_error(errno));
  }
}

void SpoolFile::took(std::uint64_t bytes) {
  position_ += bytes;
  taken()(position_);
}

std::function<void(std::uint64_t)> SpoolFile::taken() const {
  // Short of the whole file until `completed`.
  const std::uint64_t most = size_ > 0 ? size_ - 1 : 0;
  return [sent = sent_, most](std::uint64_t position) { sent->reach(std::min(position, most)); };
}

void SpoolFile::completed() const { sent_->reach(size_); }

Result<void> SpoolFile::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0) return fail(system_error(errno));
  return {};
}

BodyStream SpoolFile::body() const {
  auto offset = std::make_shared<off_t>(0);
  return [fd = fd_, offset](std::span<std::byte> into) -> Result<std::size_t> {
    for (;;) {
      const ssize_t n = ::pread(fd, into.data(), into.size(), *offset);
      if (n >= 0) {
        *offset += n;
        return static_cast<std::size_t>(n);
      }
      if (errno != EINTR) return fail(system_error(errno));
    }
  };
}

UploadWriter::UploadWriter(core::Sender<Piece> pipe, core::Receiver<Piece> spent,
                           std::shared_ptr<std::atomic<bool>> finished, std::stop_source cancelled,
                           core::Background<Result<void>> task, std::shared_ptr<SentCount> sent)
    : pipe_(std::move(pipe)),
      spent_(std::move(spent)),
      finished_(std::move(finished)),
      cancelled_(std::move(cancelled)),
      task_(std::move(task)),
      sent_(std::move(sent)) {}

bool UploadWriter::count_sent(std::function<void(std::uint64_t)> counter) {
  // The step reads the counter only after the shutdown has begun (`finished_` is stored after this).
  if (finished_->load()) return false;
  std::lock_guard lock(sent_->mu);
  sent_->counter = std::move(counter);
  return true;
}

UploadWriter::~UploadWriter() {
  cancelled_.request_stop();
  const bool shutdown_begun = finished_->load();
  pipe_.close();
  // Before a shutdown the task is aborted (it has sent nothing); after one it goes on, sees the
  // cancelled flag and cleans up as its back end's step says.
  if (!shutdown_begun && !done_) task_.reset();
}

Result<void> UploadWriter::write(std::span<const std::byte> data, std::stop_token stop) {
  if (result_ && !*result_) return *result_;
  while (!data.empty()) {
    if (gathered_.capacity() < kPieceBytes) gathered_ = spent_.try_recv().value_or(Piece());
    if (gathered_.capacity() < kPieceBytes) gathered_.reserve(kPieceBytes);
    const std::size_t n = std::min(data.size(), kPieceBytes - gathered_.size());
    gathered_.insert(gathered_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    data = data.subspan(n);
    if (gathered_.size() == kPieceBytes) TRY(hand_over(stop));
  }
  return {};
}

Result<void> UploadWriter::hand_over(std::stop_token stop) {
  if (!pipe_.send(std::exchange(gathered_, Piece()), stop)) {
    if (stop.stop_requested()) return fail(Error::cancelled());
    TRY(outcome(stop));
    return fail(Error(platform::os_error_text(EPIPE), EPIPE));
  }
  return {};
}

Result<void> UploadWriter::shutdown(std::stop_token stop) {
  if (done_) return *result_;
  if (!gathered_.empty()) {
    // A pipe the task has left answers the task's outcome below; only a stopped wait ends here.
    if (auto handed = hand_over(stop); !handed && !done_) return handed;
  }
  finished_->store(true);
  pipe_.close();
  return outcome(stop);
}

Result<void> UploadWriter::outcome(std::stop_token stop) {
  if (done_) return *result_;
  auto answer = task_->wait(stop);
  if (!answer) {
    if (answer.error() == core::Unanswered::stopped) return fail(Error::cancelled());
    result_ = Result<void>(fail(Error(core::kTaskFailed)));
  } else {
    result_ = std::move(*answer);
  }
  done_ = true;
  if (!*result_) message_ = result_->error().message;
  return *result_;
}

std::unique_ptr<UploadWriter> spooled_upload(std::optional<UploadLimit> limit, UploadStep step) {
  auto [tx, rx] = core::channel<UploadWriter::Piece>(kPipePieces);
  auto [spent_tx, spent_rx] = core::channel<UploadWriter::Piece>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::stop_source cancelled;
  auto sent = std::make_shared<SentCount>();
  auto task = core::start_blocking([rx = std::move(rx), spent = std::move(spent_tx), finished,
                                    cancelled = cancelled.get_token(), limit = std::move(limit), step = std::move(step),
                                    sent](std::stop_token aborted) mutable -> Result<void> {
    return run_upload(std::move(rx), std::move(spent), *finished, cancelled, std::move(aborted), limit, step,
                      std::move(sent));
  });
  return std::make_unique<UploadWriter>(std::move(tx), std::move(spent_rx), std::move(finished), std::move(cancelled),
                                        std::move(task), std::move(sent));
}

}  // namespace tovrel::remote
