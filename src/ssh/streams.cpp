// The pipelined reader and writer of remote files.
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "platform/leftovers.hpp"
#include "ssh/remote_fs.hpp"
#include "vfs/posix.hpp"

namespace tovrel::ssh {

namespace {

constexpr std::uint32_t kChunk = 65536;     // one chunk of the reader
constexpr std::size_t kReadWindow = 16;     // chunk reads in flight
constexpr std::size_t kReadQueue = 16;      // chunks waiting for the consumer
constexpr std::size_t kReadBurst = 4;       // reads sent together once the window has room for them
constexpr std::size_t kWriteBlock = 65536;  // one WRITE request
constexpr std::size_t kWriteWindow = 32;    // WRITE requests awaiting their answer
constexpr std::size_t kWriteBurst = 8;      // a writer with a full window waits until this many have room

// How long a dropped upload waits for its work file to go.
constexpr std::chrono::seconds kWorkRemovalLimit{3};

using Chunk = Result<std::string>;

// The chunk buffers of one reader, handed round between its reading task and its consumer: a buffer
// comes back once the consumer has handed out all its bytes, and is read into again. Every buffer is
// moved from owner to owner (the pool, a READ in flight, the channel, the consumer), so it has one owner
// at a time. Reusing them spares a download an allocation and its page faults per chunk.
class ChunkPool {
 public:
  std::string take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        std::string buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
      }
    }
    std::string buffer;
    buffer.reserve(kChunk);
    return buffer;
  }
  void give(std::string&& buffer) {
    if (buffer.capacity() < kChunk) return;
    std::lock_guard lock(mu_);
    if (free_.size() < kReadWindow + kReadQueue) free_.push_back(std::move(buffer));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> free_;
};

// Feeds a reader: chunk n holds the bytes from n * 64 KiB, read ahead of the consumer and delivered in
// order. A chunk shorter than 64 KiB is the last. The window is topped up a few reads at a time, each
// burst sent with one write, so that ssh is not woken for every request. Reads are sent for the chunks
// that the file's size when it was opened (`size`) covers; a chunk that ends exactly there ends the file
// without a further read to find its end, and only a file that grew meanwhile is read on past it.
void read_ahead(std::shared_ptr<RemoteSSHFS> fs, std::shared_ptr<SftpClient> sftp, std::shared_ptr<ChunkPool> pool,
                std::string path, std::string handle, std::uint64_t size, core::Sender<Chunk> tx,
                std::stop_token stop) {
  std::deque<std::pair<std::uint64_t, SftpResult<Pending>>> window;
  std::uint64_t next = 0;
  const std::uint64_t planned = size / kChunk + 1;
  auto launch = [&] {
    if (window.size() + kReadBurst > kReadWindow) return;
    std::size_t room = kReadWindow - window.size();
    if (next < planned)
      room = static_cast<std::size_t>(std::min<std::uint64_t>(room, planned - next));
    else if (!window.empty())
      return;
    std::vector<ReadRequest> burst;
    while (burst.size() < room) {
      burst.push_back(ReadRequest{(next + burst.size()) * kChunk, kChunk, pool->take()});
    }
    for (auto& sent : sftp->send_reads(handle, std::move(burst))) window.emplace_back(next++, std::move(sent));
  };
  launch();
  while (!stop.stop_requested()) {
    auto [index, pending] = std::move(window.front());
    window.pop_front();
    // The first answer of the chunk, then further reads for what it still misses.
    std::string chunk;
    SftpError failure;
    bool failed = false, ended = false;
    if (!pending) {
      failed = true;
      failure = pending.error();
    } else {
      auto reply = pending->wait(stop);
      auto data =
          reply ? SftpClient::data_of(std::move(*reply)) : SftpResult<std::string>(std::unexpected(reply.error()));
      if (!data) {
        failed = true;
        failure = data.error();
      } else if (data->empty()) {
        ended = true;
      } else {
        chunk = std::move(*data);
        ended = chunk.size() < kChunk && index * kChunk + chunk.size() == size;
      }
    }
    while (!failed && !ended && chunk.size() < kChunk) {
      auto more =
          sftp->read(handle, index * kChunk + chunk.size(), kChunk - static_cast<std::uint32_t>(chunk.size()), stop);
      if (!more) {
        failed = true;
        failure = more.error();
      } else if (more->empty()) {
        ended = true;
      } else {
        chunk += *more;
      }
    }
    if (failed) {
      if (failure.kind != SftpError::Kind::cancelled) (void)tx.send(fail(fs->describe("read", path, failure)), stop);
      break;
    }
    const bool last = chunk.size() < kChunk;
    if (!tx.send(std::move(chunk), stop)) break;
    if (last) break;
    launch();
  }
  window.clear();
  sftp->close_in_background(handle);
}

class ReadAhead final : public vfs::Reader {
 public:
  ReadAhead(core::Receiver<Chunk> rx, std::shared_ptr<ChunkPool> pool, std::shared_ptr<std::stop_source> stop)
      : rx_(std::move(rx)), pool_(std::move(pool)), stop_(std::move(stop)) {}
  ~ReadAhead() override { stop_->request_stop(); }

  Result<std::size_t> read(std::span<std::byte> into, std::stop_token stop) override {
    while (at_ >= current_.size()) {
      if (done_) return 0;
      auto message = rx_.recv(stop);
      if (!message) {
        if (stop.stop_requested()) return fail(Error::cancelled());
        done_ = true;
        return 0;
      }
      if (!*message) {
        done_ = true;  // the error reaches the consumer once; later reads are the end
        return fail(message->error());
      }
      pool_->give(std::move(current_));  // every byte of it has been handed out
      current_ = std::move(**message);
      at_ = 0;
    }
    std::size_t n = std::min(into.size(), current_.size() - at_);
    std::memcpy(into.data(), current_.data() + at_, n);
    at_ += n;
    return n;
  }
  // It only ever waits for the reading task's next chunk, and that wait ends with the token.
  bool stops_promptly() const override { return true; }

 private:
  core::Receiver<Chunk> rx_;
  std::shared_ptr<ChunkPool> pool_;
  std::shared_ptr<std::stop_source> stop_;
  std::string current_;
  std::size_t at_ = 0;
  bool done_ = false;
};

// The reader of a file smaller than one chunk when it was opened: its one READ went out with the open,
// and its answer is waited for on the caller's thread, with no reading task to hand the bytes over. A
// file that grew since is read on the same way, a chunk at a time; an answer ending exactly at the size
// seen at open ends the file. The handle is closed in the background once the reader goes.
class SmallReader final : public vfs::Reader {
 public:
  SmallReader(std::shared_ptr<RemoteSSHFS> fs, std::string path, std::string handle, std::uint64_t size,
              SftpResult<Pending> first)
      : fs_(std::move(fs)), path_(std::move(path)), handle_(std::move(handle)), size_(size), first_(std::move(first)) {}
  ~SmallReader() override {
    first_.reset();
    fs_->sftp().close_in_background(handle_);
  }

  Result<std::size_t> read(std::span<std::byte> into, std::stop_token stop) override {
    while (at_ >= data_.size()) {
      if (ended_) return std::size_t{0};
      SftpResult<std::string> got;
      if (first_) {
        auto sent = std::move(*first_);
        first_.reset();
        auto reply = sent ? sent->wait(stop) : SftpResult<Reply>(std::unexpected(sent.error()));
        got = reply ? SftpClient::data_of(std::move(*reply)) : SftpResult<std::string>(std::unexpected(reply.error()));
      } else {
        got = fs_->sftp().read(handle_, offset_, kChunk, stop);
      }
      if (!got) {
        ended_ = true;  // the error reaches the consumer once; later reads are the end
        if (got.error().kind == SftpError::Kind::cancelled) return fail(Error::cancelled());
        return fail(fs_->describe("read", path_, got.error()));
      }
      if (got->empty()) {
        ended_ = true;
        return std::size_t{0};
      }
      offset_ += got->size();
      ended_ = got->size() < kChunk && offset_ == size_;
      data_ = std::move(*got);
      at_ = 0;
    }
    std::size_t n = std::min(into.size(), data_.size() - at_);
    std::memcpy(into.data(), data_.data() + at_, n);
    at_ += n;
    return n;
  }
  // It only ever waits for an answer, and that wait ends with the token.
  bool stops_promptly() const override { return true; }

 private:
  std::shared_ptr<RemoteSSHFS> fs_;
  std::string path_;
  std::string handle_;
  std::uint64_t size_ = 0;
  std::optional<SftpResult<Pending>> first_;
  std::string data_;
  std::size_t at_ = 0;
  std::uint64_t offset_ = 0;
  bool ended_ = false;
};

// Writes consecutive blocks as pipelined WRITE requests, at most kWriteWindow unanswered. Their answers
// are counted rather than collected one by one: a writer whose window is full waits until kWriteBurst
// have come in, so it is woken once per burst. A failed answer fails the next write. `shutdown` sends
// the last block, the permissions it was given, an FSTAT of a work file and the CLOSE together and waits
// for all their answers, so an upload counts as complete only once the server accepted it, and the FSTAT
// tells the size the file holds. A writer given a work name writes there and, once complete, renames the file to `path`
// with the plain RENAME, which never replaces an existing entry; dropped before that, it removes the work
// file. The work file is recorded as a possible leftover from the first FSTAT's answer (sent with the
// first block, or at `shutdown` for a file written in one go). Messages name `path`. Asked to count what
// the server took (`count_sent`), it counts the blocks whose WRITE the server answered, and the rest
// once `shutdown` has succeeded.
class SftpWriter final : public vfs::Writer {
 public:
  SftpWriter(std::shared_ptr<RemoteSSHFS> fs, std::string path, std::string handle, std::string work = {})
      : fs_(std::move(fs)), path_(std::move(path)), handle_(std::move(handle)), work_(std::move(work)) {}
  ~SftpWriter() override {
    record_.reset();
    if (work_.empty() || placed_) {
      if (!closed_) fs_->sftp().close_in_background(handle_);
      return;
    }
    fs_->discard_work_file(closed_ ? std::string() : handle_, work_);
  }

  Result<void> write(std::span<const std::byte> data, std::stop_token stop) override {
    TRY(check());
    std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    while (!bytes.empty()) {
      if (pending_.empty() && bytes.size() >= kWriteBlock) {
        // A whole block goes out from the caller's bytes.
        TRY(send_block(bytes.substr(0, kWriteBlock), stop));
        bytes.remove_prefix(kWriteBlock);
        continue;
      }
      std::size_t take = std::min(bytes.size(), kWriteBlock - pending_.size());
      pending_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (pending_.size() >= kWriteBlock) TRY(send_pending(stop));
    }
    return {};
  }

  Result<void> shutdown(std::stop_token stop) override {
    TRY(check());
    auto& sftp = fs_->sftp();
    if (record_) note_made(stop);
    std::vector<BatchRequest> batch;
    const bool tail = !pending_.empty();
    if (tail) batch.push_back(SftpClient::write_request(handle_, offset_, pending_));
    // A work file is made private; it takes the permissions it was given, or else those the server gives
    // a new file.
    if (!mode_ && !work_.empty()) mode_ = fs_->new_file_mode();
    if (mode_) {
      Attrs wanted;
      wanted.permissions = *mode_ & 07777;
      batch.push_back(SftpClient::fsetstat_request(handle_, wanted));
    }
    if (!work_.empty()) batch.push_back(SftpClient::fstat_request(handle_));
    batch.push_back(SftpClient::close_request(handle_));
    auto sent = sftp.send_batch(std::move(batch), stop);
    if (!sent.back()) return remember(fs_->describe("write", path_, sent.back().error()));
    closed_ = true;
    offset_ += pending_.size();
    pending_.clear();
    // Every answer is waited for (the permissions' only as far as the later ones): the earlier blocks',
    // the last block's, the size and the close.
    TRY(settle(0, stop));
    std::size_t at = 0;
    if (tail) {
      auto reply = sent[at++]->wait(stop);
      auto status = reply ? SftpClient::status_of(*reply) : SftpResult<void>(std::unexpected(reply.error()));
      if (!status) return remember(fs_->describe("write", path_, status.error()));
    }
    if (mode_) ++at;  // a copy without its permissions still stands
    if (!work_.empty()) {
      auto described = sent[at++]->wait(stop);
      auto attrs = described ? SftpClient::attrs_of(*described) : SftpResult<Attrs>(std::unexpected(described.error()));
      if (!attrs) return remember(fs_->describe("read", path_, attrs.error()));
      if (!recorded_) record(*attrs);
      size_held_ = attrs->size;
    }
    auto closing = sent[at]->wait(stop);
    auto closed = closing ? SftpClient::status_of(*closing) : SftpResult<void>(std::unexpected(closing.error()));
    if (!closed) return fail(fs_->describe("write", path_, closed.error()));
    if (work_.empty()) {
      count_taken(offset_);
      return {};
    }
    TRY(fs_->place_work_file(work_, path_, stop));
    placed_ = true;
    count_taken(offset_);
    return {};
  }

  // It waits only for answers and for room on the stream to ssh, and both waits end with the token.
  bool stops_promptly() const override { return true; }
  bool take_mode(std::uint32_t mode) override {
    mode_ = mode;
    return true;
  }
  std::optional<std::uint64_t> size_held() const override { return size_held_; }
  bool count_sent(std::function<void(std::uint64_t)> counter) override {
    counter_ = std::move(counter);
    return true;
  }

 private:
  // Tells the counter how far the server has taken the file, when that is further than before.
  void count_taken(std::uint64_t position) {
    if (counter_ && position > counted_) counter_(position - std::exchange(counted_, position));
  }
  // The blocks sent so far whose WRITE the server answered: every block before the shutdown is whole.
  void count_answered() { count_taken(offset_ - std::min<std::uint64_t>(offset_, tally_->unanswered() * kWriteBlock)); }

  Result<void> check() {
    if (failure_) return fail(*failure_);
    if (closed_) return fail(Error("the file is already closed"));
    return {};
  }

  Result<void> send_block(std::string_view block, std::stop_token stop) {
    if (record_) {
      note_made(stop);
    } else if (!recorded_ && !work_.empty()) {
      // What the server says of the file just made, to know it again; its answer is read with a later block.
      auto sent = fs_->sftp().send_batch({SftpClient::fstat_request(handle_)}, stop);
      if (sent.front()) record_ = std::move(*sent.front());
    }
    if (tally_->unanswered() >= kWriteWindow) {
      TRY(settle(kWriteWindow - kWriteBurst, stop));
    } else if (auto failed = tally_->failure()) {
      return remember(fs_->describe("write", path_, *failed));
    }
    count_answered();
    auto sent = fs_->sftp().send_counted_write(handle_, offset_, block, tally_, stop);
    if (!sent) return remember(fs_->describe("write", path_, sent.error()));
    offset_ += block.size();
    return {};
  }

  Result<void> send_pending(std::stop_token stop) {
    TRY(send_block(pending_, stop));
    pending_.clear();
    return {};
  }

  // Waits until at most `most` writes are unanswered; answers the first failed one.
  Result<void> settle(std::size_t most, std::stop_token stop) {
    auto settled = tally_->wait_until_at_most(most, stop);
    if (!settled) return remember(fs_->describe("write", path_, settled.error()));
    return {};
  }

  // The answer of the FSTAT sent ahead; without it the work file is not recorded, and a leftover stays
  // until removed by hand.
  void note_made(std::stop_token stop) {
    auto reply = record_->wait(stop);
    record_.reset();
    recorded_ = true;
    if (!reply) return;
    if (auto attrs = SftpClient::attrs_of(*reply)) record(*attrs);
  }

  // Records the work file from what the server says of it: its owner and the time of its making.
  void record(const Attrs& made) {
    recorded_ = true;
    if (work_.empty() || !made.uid || !made.mtime) return;
    platform::leftovers::made_on_server(fs_->work_key(), {work_, *made.uid, static_cast<std::int64_t>(*made.mtime)});
  }

  Result<void> remember(Error e) {
    if (!e.is_cancelled()) failure_ = e;
    return fail(std::move(e));
  }

  std::shared_ptr<RemoteSSHFS> fs_;
  std::string path_;
  std::string handle_;
  std::string pending_;
  std::uint64_t offset_ = 0;
  std::shared_ptr<StatusTally> tally_ = std::make_shared<StatusTally>();
  std::optional<Error> failure_;
  std::string work_;
  std::optional<std::uint32_t> mode_;
  std::optional<Pending> record_;  // the FSTAT sent ahead with the first block
  bool recorded_ = false;
  std::optional<std::uint64_t> size_held_;
  bool closed_ = false;
  bool placed_ = false;
  std::function<void(std::uint64_t)> counter_;
  std::uint64_t counted_ = 0;
};

}  // namespace

Result<void> RemoteSSHFS::place_work_file(const std::string& work, const std::string& path, std::stop_token stop) {
  auto renamed = sftp_->rename(work, path, stop);
  if (renamed) {
    platform::leftovers::settled_on_server(work_key(), work);
    return {};
  }
  // The server's refusal of an existing target is a bare failure: say what it was.
  TRY(ensure_absent(path, stop));
  return fail(describe("create", path, renamed.error()));
}

void RemoteSSHFS::discard_work_file(std::string handle, std::string work) {
  // The work file goes before the copy that dropped it answers, unless the server takes too long;
  // then it goes in the background.
  auto self = std::static_pointer_cast<RemoteSSHFS>(shared_from_this());
  (void)core::run_blocking(
      [self, handle = std::move(handle), work = std::move(work)]() -> Result<void> {
        if (!handle.empty()) (void)self->sftp().close_handle(handle, {});
        if (self->sftp().remove(work, {})) platform::leftovers::settled_on_server(self->work_key(), work);
        return {};
      },
      {}, core::Deadline::after(kWorkRemovalLimit));
}

Result<std::unique_ptr<vfs::Reader>> RemoteSSHFS::get_reader(const std::string& path, std::stop_token stop) {
  // What it is now, before anything is opened: the OPEN of a FIFO would hold the whole session.
  auto attrs = sftp_->stat(path, stop);
  if (!attrs) return fail(describe("open", path, attrs.error()));
  TRY(check_regular(path, *attrs));
  auto handle = sftp_->open(path, kOpenRead, stop);
  if (!handle) return fail(describe("open", path, handle.error()));
  const std::uint64_t size = attrs->size.value_or(0);
  auto self = std::static_pointer_cast<RemoteSSHFS>(shared_from_this());
  if (attrs->size && size < kChunk) {
    auto first = sftp_->send_read(*handle, 0, kChunk);
    return std::unique_ptr<vfs::Reader>(
        std::make_unique<SmallReader>(self, path, std::move(*handle), size, std::move(first)));
  }
  auto [tx, rx] = core::channel<Chunk>(kReadQueue);
  auto stop_source = std::make_shared<std::stop_source>();
  auto pool = std::make_shared<ChunkPool>();
  core::spawn(
      [self, sftp = sftp_, pool, path, size, handle = std::move(*handle), tx = std::move(tx), stop_source]() mutable {
        read_ahead(self, sftp, pool, path, handle, size, std::move(tx), stop_source->get_token());
      });
  return std::unique_ptr<vfs::Reader>(std::make_unique<ReadAhead>(std::move(rx), pool, std::move(stop_source)));
}

Result<std::unique_ptr<vfs::Writer>> RemoteSSHFS::get_writer(const std::string& path, std::stop_token stop) {
  auto handle = TRY(create_new(path, stop));
  auto self = std::static_pointer_cast<RemoteSSHFS>(shared_from_this());
  return std::unique_ptr<vfs::Writer>(std::make_unique<SftpWriter>(self, path, std::move(handle)));
}

Result<vfs::Controlled<vfs::Writer>> RemoteSSHFS::get_controlled_writer(const std::string& path, std::stop_token stop) {
  auto work = TRY(work_path_for(path));
  // An existing entry fails at once, as the exclusive create of the file itself would, and so does a
  // folder that no longer resolves to itself, before anything is made in it. The work file is made 0600:
  // only its owner may read it while it is written.
  TRY(check_new_entry(path, stop));
  auto handle = sftp_->open(work, kOpenWrite | kOpenCreate | kOpenExclusive, stop, kWorkFileMode);
  if (!handle) return fail(describe("create", path, handle.error()));
  auto self = std::static_pointer_cast<RemoteSSHFS>(shared_from_this());
  return vfs::Controlled<vfs::Writer>{std::make_unique<SftpWriter>(self, path, std::move(*handle), std::move(work)),
                                      nullptr};
}

}  // namespace tovrel::ssh
