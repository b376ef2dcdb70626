#include "ssh/sftp_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/channel.hpp"
#include "platform/os_error.hpp"
#include "platform/piped_child.hpp"

// TRY for SftpResult: unwraps the value or returns the SFTP error.
#define SFTP_TRY(expr)                                                    \
  ({                                                                      \
    auto sftp_try_ = (expr);                                              \
    if (!sftp_try_) return std::unexpected(std::move(sftp_try_).error()); \
    *std::move(sftp_try_);                                                \
  })

namespace tovrel::ssh {

namespace {

// Packet types of version 3 and the OpenSSH extensions.
constexpr std::uint8_t kInit = 1, kVersion = 2, kOpen = 3, kClose = 4, kRead = 5, kWrite = 6, kLstat = 7, kFstat = 8,
                       kSetstat = 9, kFsetstat = 10, kOpendir = 11, kReaddir = 12, kRemove = 13, kMkdir = 14,
                       kRmdir = 15, kRealpath = 16, kStat = 17, kRename = 18, kReadlink = 19, kSymlink = 20,
                       kStatus = 101, kHandle = 102, kData = 103, kName = 104, kAttrs = 105, kExtended = 200,
                       kExtendedReply = 201;

// The largest reply accepted; a longer length field means the stream is out of step.
constexpr std::uint32_t kMaxPacket = 4u * 1024 * 1024;

// The buffers between ssh and this client: room for a whole window of reads or writes, so that neither
// side waits on the other for each packet. The system may refuse to grow them; the defaults then serve.
constexpr int kPipeBytes = 1024 * 1024;

// What the reader takes from ssh's pipe beyond the reply it is reading: the heads of the next replies and
// small answers whole. One read then serves a burst of small answers, while the bulk of a DATA answer
// still goes from the pipe straight into its buffer.
constexpr std::size_t kReadAheadBytes = 16 * 1024;

// The most a folder listing holds, so that a server that never ends a listing cannot fill the memory: a
// million entries (a reply without names counts as one), and the bytes kept for them.
constexpr std::uint64_t kListingEntryLimit = 1'000'000;
constexpr std::uint64_t kListingByteLimit = 256ull << 20;
constexpr const char* kListingTooLarge = "folder listing is too large";

void put_u32(std::string& out, std::uint32_t v) {
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 4);
}
void put_u64(std::string& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
  put_u32(out, static_cast<std::uint32_t>(v));
}
void put_str(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}
void put_attrs(std::string& out, const Attrs& a) {
  std::uint32_t flags =
      (a.size ? 0x1u : 0) | (a.uid && a.gid ? 0x2u : 0) | (a.permissions ? 0x4u : 0) | (a.atime && a.mtime ? 0x8u : 0);
  put_u32(out, flags);
  if (a.size) put_u64(out, *a.size);
  if (a.uid && a.gid) {
    put_u32(out, *a.uid);
    put_u32(out, *a.gid);
  }
  if (a.permissions) put_u32(out, *a.permissions);
  if (a.atime && a.mtime) {
    put_u32(out, *a.atime);
    put_u32(out, *a.mtime);
  }
}

// Reads fields of a reply body; any shortfall marks it malformed.
class Decoder {
 public:
  explicit Decoder(std::string_view data) : data_(data) {}
  bool ok() const { return ok_; }
  bool at_end() const { return data_.empty(); }
  std::uint32_t u32() {
    if (data_.size() < 4) return bad<std::uint32_t>();
    auto b = reinterpret_cast<const unsigned char*>(data_.data());
    std::uint32_t v = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    data_.remove_prefix(4);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  std::string str() {
    std::uint32_t n = u32();
    if (!ok_ || data_.size() < n) return bad<std::string>();
    std::string s(data_.substr(0, n));
    data_.remove_prefix(n);
    return s;
  }
  Attrs attrs() {
    Attrs a;
    std::uint32_t flags = u32();
    if (flags & 0x1) a.size = u64();
    if (flags & 0x2) {
      a.uid = u32();
      a.gid = u32();
    }
    if (flags & 0x4) a.permissions = u32();
    if (flags & 0x8) {
      a.atime = u32();
      a.mtime = u32();
    }
    if (flags & 0x80000000u) {
      std::uint32_t count = u32();
      for (std::uint32_t i = 0; ok_ && i < count; ++i) {
        (void)str();
        (void)str();
      }
    }
    return a;
  }

 private:
  template <class T>
  T bad() {
    ok_ = false;
    data_ = {};
    return T{};
  }
  std::string_view data_;
  bool ok_ = true;
};

SftpError malformed() { return SftpError::transport("malformed reply from the server"); }

SftpError unexpected_reply(std::uint8_t type) {
  return SftpError::transport("unexpected reply of type " + std::to_string(type));
}

// What the session keeps of a sent request until its answer comes: when it was sent, whether it moves a
// file's data (a READ or WRITE, whose answer waits its turn behind the data sent before it), whether it
// changes anything on the server, and the path of an OPEN for reading.
struct SentRequest {
  std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now();
  bool data = false;
  bool changes = true;
  std::string open_path;
};

SentRequest sent_request(std::uint8_t type, std::string_view payload) {
  SentRequest r;
  r.data = type == kRead || type == kWrite;
  switch (type) {
    case kOpen: {
      Decoder d(payload);
      std::string path = d.str();
      const std::uint32_t flags = d.u32();
      r.changes = !d.ok() || flags != kOpenRead;
      if (!r.changes) r.open_path = std::move(path);
      break;
    }
    case kClose:
    case kRead:
    case kLstat:
    case kFstat:
    case kOpendir:
    case kReaddir:
    case kRealpath:
    case kStat:
    case kReadlink: r.changes = false; break;
    case kExtended: {
      const std::string name = Decoder(payload).str();
      r.changes = name != "statvfs@openssh.com" && name != "fstatvfs@openssh.com";
      break;
    }
    default: break;
  }
  return r;
}

}  // namespace

// Where the answer to one request is left for its caller.
struct ReplySlot {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<SftpResult<Reply>> reply;

  void put(SftpResult<Reply> answer) {
    {
      std::lock_guard lock(mu);
      reply = std::move(answer);
    }
    cv.notify_all();
  }
};

struct SftpClient::State {
  // A request sent and not answered yet: where the answer goes (a slot of its own, or the tally that
  // counts it; neither once its caller stopped waiting), the buffer a DATA answer is read into, and what
  // the request was.
  struct Waiting {
    std::shared_ptr<ReplySlot> slot;
    std::shared_ptr<StatusTally> tally;
    std::string into;
    SentRequest what;

    bool awaited() const { return slot || tally; }
    void answer(SftpResult<Reply> reply) {
      if (slot) slot->put(std::move(reply));
      if (tally) SftpClient::settle(*tally, std::move(reply));
    }
  };

  int requests = -1;
  int replies = -1;
  std::mutex write_mu;  // one packet at a time on the request stream, and `unsent`
  std::string unsent;   // the rest of a packet whose sender stopped in its middle
  std::mutex mu;        // the pending table, the next id and the broken description
  std::unordered_map<std::uint32_t, Waiting> pending;
  std::uint32_t next_id = 1;
  std::optional<std::string> broken;
  std::set<std::string, std::less<>> extensions;
  core::Receiver<int> reader_done;  // ends when the reader thread has ended
  // The watch over unanswered requests (guarded by `mu`): it ends once the connection failed or the
  // client is gone.
  std::condition_variable_any watch_cv;
  bool ended = false;
  std::stop_source stuck;
  // Bytes read from the replies ahead of the reply being read (only the reader thread touches them).
  std::unique_ptr<char[]> ahead = std::make_unique<char[]>(kReadAheadBytes);
  std::size_t ahead_at = 0, ahead_end = 0;

  ~State() {
    if (requests >= 0) ::close(requests);
    if (replies >= 0) ::close(replies);
  }

  // Marks the connection broken and answers every waiting request with the description; the count of
  // requests answered.
  std::size_t fail_all(const std::string& why) {
    std::unordered_map<std::uint32_t, Waiting> waiting;
    std::string text;
    {
      std::lock_guard lock(mu);
      if (!broken) broken = why;
      text = *broken;
      waiting.swap(pending);
    }
    watch_cv.notify_all();
    for (auto& [id, request] : waiting) request.answer(std::unexpected(SftpError::transport(text)));
    return waiting.size();
  }

  // Registers a request (of `type`, with `payload` after its id): its id, and the slot its answer will be
  // left in.
  SftpResult<std::pair<std::uint32_t, std::shared_ptr<ReplySlot>>> enlist(std::uint8_t type, std::string_view payload,
                                                                          std::string into = {}) {
    auto slot = std::make_shared<ReplySlot>();
    const std::uint32_t id =
        SFTP_TRY(enlist_waiting(Waiting{slot, nullptr, std::move(into), sent_request(type, payload)}));
    return std::pair{id, std::move(slot)};
  }
  SftpResult<std::uint32_t> enlist_waiting(Waiting waiting) {
    std::lock_guard lock(mu);
    if (broken) return std::unexpected(SftpError::transport(*broken));
    const std::uint32_t id = next_id++;
    pending.emplace(id, std::move(waiting));
    return id;
  }
  // Takes back requests that were registered and never sent.
  void withdraw(const std::vector<std::uint32_t>& ids) {
    std::lock_guard lock(mu);
    for (auto id : ids) pending.erase(id);
  }

  // Stops `stuck` once a request awaited by its caller has gone unanswered for kUnansweredLimit. Looks
  // again when the oldest such request would reach the limit, or every half second while none waits.
  // READs and WRITEs do not count: a window of them on a slow line waits for the line, not for a server
  // that is stuck; whatever is sent behind a stuck request counts.
  void watch_answers() {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(mu);
    while (!broken && !ended) {
      std::optional<clock::time_point> oldest;
      for (const auto& [id, request] : pending)
        if (request.awaited() && !request.what.data && (!oldest || request.what.sent < *oldest))
          oldest = request.what.sent;
      if (oldest && clock::now() - *oldest >= kUnansweredLimit) {
        lock.unlock();
        stuck.request_stop();
        return;
      }
      watch_cv.wait_until(lock, oldest ? *oldest + kUnansweredLimit : clock::now() + std::chrono::milliseconds(500));
    }
  }

  // Exactly `n` bytes of the replies into `into`: first those already read ahead, then straight from the
  // pipe, with whatever follows them (up to the read-ahead buffer's size) read in the same call.
  bool read_exact(char* into, std::size_t n) {
    const std::size_t have = std::min(n, ahead_end - ahead_at);
    if (have > 0) std::memcpy(into, ahead.get() + ahead_at, have);
    ahead_at += have;
    into += have;
    n -= have;
    if (n == 0) return true;
    ahead_at = ahead_end = 0;
    while (n > 0) {
      iovec parts[2] = {{into, n}, {ahead.get(), kReadAheadBytes}};
      ssize_t got = ::readv(replies, parts, 2);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      const auto count = static_cast<std::size_t>(got);
      if (count <= n) {
        into += count;
        n -= count;
      } else {
        ahead_end = count - n;
        n = 0;
      }
    }
    return true;
  }

  // Reads one whole packet, its type and body (after the length): only the version reply comes this way.
  std::optional<std::string> read_packet(std::string& why) {
    char len_bytes[4];
    if (!read_exact(len_bytes, 4)) {
      why = "the connection was closed";
      return std::nullopt;
    }
    Decoder d(std::string_view(len_bytes, 4));
    std::uint32_t len = d.u32();
    if (len < 1 || len > kMaxPacket) {
      why = "malformed packet from the server";
      return std::nullopt;
    }
    std::string body(len, '\0');
    if (!read_exact(body.data(), len)) {
      why = "the connection was closed";
      return std::nullopt;
    }
    return body;
  }

  // Reads the next reply and hands it to its request. The data of a DATA reply is read straight into the
  // buffer its request supplied (or a new one), which becomes the reply's body: the bytes of a download
  // are not copied on their way in. A reply whose caller stopped waiting is read and dropped. The request
  // being answered is held in `request` until its reply is whole, so that a connection lost in the middle
  // of a reply still answers it.
  // (The sizes given to resize_and_overwrite are returned as captured: GCC 12 may hand the operation a
  // larger count than was asked for.)
  bool read_reply(Waiting& request, std::string& why) {
    constexpr const char* closed = "the connection was closed";
    constexpr const char* garbled = "malformed packet from the server";
    char head[9];  // length, type, request id
    if (!read_exact(head, sizeof head)) {
      why = closed;
      return false;
    }
    const std::uint32_t len = Decoder(std::string_view(head, 4)).u32();
    const auto type = static_cast<std::uint8_t>(head[4]);
    const std::uint32_t id = Decoder(std::string_view(head + 5, 4)).u32();
    if (len < 5 || len > kMaxPacket) {
      why = garbled;
      return false;
    }
    {
      std::lock_guard lock(mu);
      if (auto it = pending.find(id); it != pending.end()) {
        request = std::move(it->second);
        pending.erase(it);
      }
    }
    std::uint32_t rest = len - 5;
    Reply reply{type, {}};
    if (type == kData && rest >= 4) {
      char count_bytes[4];
      if (!read_exact(count_bytes, 4)) {
        why = closed;
        return false;
      }
      const std::uint32_t count = Decoder(std::string_view(count_bytes, 4)).u32();
      rest -= 4;
      if (count > rest) {
        why = garbled;
        return false;
      }
      reply.data_only = true;
      reply.body = std::move(request.into);
      reply.body.resize_and_overwrite(count, [count](char*, std::size_t) { return count; });
      if (!read_exact(reply.body.data(), count)) {
        why = closed;
        return false;
      }
      rest -= count;
    }
    // The body of any other reply, or what a DATA reply carries after its data.
    std::string tail;
    tail.resize_and_overwrite(rest, [rest](char*, std::size_t) { return rest; });
    if (rest > 0 && !read_exact(tail.data(), rest)) {
      why = closed;
      return false;
    }
    if (!reply.data_only) reply.body = std::move(tail);
    request.answer(std::move(reply));
    request = {};
    return true;
  }

  void run_reader() {
    std::string why;
    Waiting request;
    while (read_reply(request, why)) {
    }
    fail_all(why);
    request.answer(std::unexpected(SftpError::transport(why)));
  }

  // Sends `parts` in order until all are out, the stream fails, or `stop` is stopped while the stream has
  // no room. Answers the count of bytes sent and why it stopped short, if it did.
  std::pair<std::size_t, std::optional<SftpError>> send_parts(iovec* at, std::size_t count, std::stop_token stop) {
    std::size_t total = 0;
    while (count > 0) {
      msghdr message{};
      message.msg_iov = at;
      message.msg_iovlen = count;
      ssize_t sent = ::sendmsg(requests, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
          return {total, SftpError::transport(platform::os_error_text(errno))};
        if (stop.stop_requested()) return {total, SftpError{SftpError::Kind::cancelled, 0, "cancelled"}};
        pollfd room{requests, POLLOUT, 0};
        (void)::poll(&room, 1, stop.stop_possible() ? 50 : -1);
        continue;
      }
      auto left = static_cast<std::size_t>(sent);
      total += left;
      while (count > 0 && left >= at->iov_len) {
        left -= at->iov_len;
        ++at;
        --count;
      }
      if (count > 0) {
        at->iov_base = static_cast<char*>(at->iov_base) + left;
        at->iov_len -= left;
      }
    }
    return {total, std::nullopt};
  }

  // Writes one packet, its head and then `data`, in one go: a WRITE's data goes from the caller's bytes
  // to the stream without being copied into a packet first. While ssh takes nothing more, the wait ends
  // with `stop`: a caller stopped before its packet began gets "cancelled" and nothing of the packet is
  // sent; one stopped in the middle gets "cancelled" too, and the rest of its packet is kept in `unsent`
  // and goes out ahead of the next packet, so that the stream stays whole. With `keep_rest`, whatever
  // of the packet the stream does not take at once is kept that way, and the call succeeds.
  SftpResult<void> write_packet(std::string_view head, std::string_view data = {}, std::stop_token stop = {},
                                bool keep_rest = false, bool* began = nullptr) {
    std::lock_guard lock(write_mu);
    if (began) *began = false;
    if (requests < 0) return std::unexpected(SftpError::transport("the session is closed"));
    if (!unsent.empty()) {
      iovec rest{unsent.data(), unsent.size()};
      auto [sent, stopped] = send_parts(&rest, 1, stop);
      unsent.erase(0, sent);
      if (stopped && stopped->kind == SftpError::Kind::cancelled && keep_rest) {
        unsent.append(head);
        unsent.append(data);
        if (began) *began = true;
        return {};
      }
      if (stopped) return std::unexpected(std::move(*stopped));
    }
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(data.data()), data.size()}};
    auto [sent, stopped] = send_parts(parts, data.empty() ? 1 : 2, stop);
    if (began) *began = sent > 0 || !stopped || (stopped->kind == SftpError::Kind::cancelled && keep_rest);
    if (!stopped) return {};
    if (stopped->kind == SftpError::Kind::cancelled && (sent > 0 || keep_rest)) {
      if (sent < head.size()) unsent.append(head.substr(sent));
      unsent.append(data.substr(sent > head.size() ? sent - head.size() : 0));
      if (keep_rest) return {};
    }
    return std::unexpected(std::move(*stopped));
  }
};

Pending::~Pending() {
  if (client_) client_->forget(id_);
}

SftpResult<Reply> Pending::wait(std::stop_token stop) {
  if (!client_ || !slot_) return std::unexpected(SftpError::transport("no request"));
  std::unique_lock lock(slot_->mu);
  if (!slot_->cv.wait(lock, stop, [&] { return slot_->reply.has_value(); }))
    return std::unexpected(SftpError{SftpError::Kind::cancelled, 0, "cancelled"});
  auto reply = std::move(*slot_->reply);
  slot_->reply.reset();
  slot_.reset();  // a reply is given once
  return reply;
}

void SftpClient::forget(std::uint32_t id) {
  // The request stays listed until its answer comes, as what the server may still be busy with.
  std::lock_guard lock(state_->mu);
  if (auto it = state_->pending.find(id); it != state_->pending.end()) {
    it->second.slot.reset();
    it->second.tally.reset();
    it->second.into = {};
  }
}

SftpResult<void> StatusTally::wait_until_at_most(std::size_t most, std::stop_token stop) {
  std::unique_lock lock(mu_);
  wake_at_ = most;
  const bool woken = cv_.wait(lock, stop, [&] { return failure_ || unanswered_ <= most; });
  wake_at_.reset();
  if (failure_) return std::unexpected(*failure_);
  if (!woken) return std::unexpected(SftpError{SftpError::Kind::cancelled, 0, "cancelled"});
  return {};
}

std::size_t StatusTally::unanswered() const {
  std::lock_guard lock(mu_);
  return unanswered_;
}

std::optional<SftpError> StatusTally::failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

void StatusTally::add() {
  std::lock_guard lock(mu_);
  ++unanswered_;
}

void StatusTally::withdraw() { settle({}); }

void StatusTally::settle(SftpResult<void> answer) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (unanswered_ > 0) --unanswered_;
    if (!answer && !failure_) {
      failure_ = std::move(answer.error());
      wake = true;
    }
    wake = wake || (wake_at_ && unanswered_ <= *wake_at_);
  }
  if (wake) cv_.notify_all();
}

void SftpClient::settle(StatusTally& tally, SftpResult<Reply> reply) {
  tally.settle(reply ? status_of(*reply) : SftpResult<void>(std::unexpected(std::move(reply.error()))));
}

SftpResult<std::shared_ptr<SftpClient>> SftpClient::start(int requests, int replies) {
  auto state = std::make_shared<State>();
  state->requests = requests;
  state->replies = replies;
  (void)::fcntl(replies, F_SETPIPE_SZ, kPipeBytes);  // a pipe from ssh; refused for a socket, which is fine
  (void)::setsockopt(requests, SOL_SOCKET, SO_SNDBUF, &kPipeBytes, sizeof kPipeBytes);

  std::string init;
  put_u32(init, 5);
  init.push_back(static_cast<char>(kInit));
  put_u32(init, 3);
  SFTP_TRY(state->write_packet(init));
  std::string why;
  auto version = state->read_packet(why);
  if (!version) return std::unexpected(SftpError::transport(why));
  if ((*version)[0] != static_cast<char>(kVersion)) return std::unexpected(unexpected_reply((*version)[0]));
  Decoder d(std::string_view(*version).substr(1));
  std::uint32_t v = d.u32();
  if (!d.ok()) return std::unexpected(malformed());
  if (v != 3) return std::unexpected(SftpError::transport("the server speaks SFTP version " + std::to_string(v)));
  while (d.ok() && !d.at_end()) {
    std::string name = d.str();
    (void)d.str();
    if (d.ok()) state->extensions.insert(std::move(name));
  }

  auto [tx, rx] = core::channel<int>(1);
  state->reader_done = std::move(rx);
  std::thread([state, done = std::move(tx)]() mutable {
    state->run_reader();
    done.close();
  }).detach();
  std::thread([state] { state->watch_answers(); }).detach();
  return std::shared_ptr<SftpClient>(new SftpClient(std::move(state)));
}

SftpClient::~SftpClient() {
  // The reader thread holds the state; closing the request stream lets the server end the session.
  {
    std::lock_guard lock(state_->write_mu);
    if (state_->requests >= 0) ::close(state_->requests);
    state_->requests = -1;
  }
  {
    std::lock_guard lock(state_->mu);
    state_->ended = true;
  }
  state_->watch_cv.notify_all();
}

bool SftpClient::has_extension(std::string_view name) const { return state_->extensions.contains(name); }

bool SftpClient::broken() const {
  std::lock_guard lock(state_->mu);
  return state_->broken.has_value();
}

std::size_t SftpClient::give_up(const std::string& why) { return state_->fail_all(why); }

std::stop_token SftpClient::stuck() const { return state_->stuck.get_token(); }

std::optional<std::string> SftpClient::unanswered_open() const {
  std::lock_guard lock(state_->mu);
  const State::Waiting* oldest = nullptr;
  std::uint32_t oldest_id = 0;
  for (const auto& [id, request] : state_->pending) {
    if (request.what.changes) return std::nullopt;
    if (!oldest || request.what.sent < oldest->what.sent ||
        (request.what.sent == oldest->what.sent && id < oldest_id)) {
      oldest = &request;
      oldest_id = id;
    }
  }
  if (!oldest || oldest->what.open_path.empty()) return std::nullopt;
  return oldest->what.open_path;
}

void SftpClient::close(std::stop_token stop) {
  {
    std::lock_guard lock(state_->write_mu);
    if (state_->requests >= 0) ::close(state_->requests);
    state_->requests = -1;
  }
  (void)state_->reader_done.recv(stop);
}

SftpResult<Pending> SftpClient::send(std::uint8_t type, const std::string& payload, std::stop_token stop) {
  return send_with_data(type, payload, {}, std::move(stop));
}

SftpResult<Pending> SftpClient::send_with_data(std::uint8_t type, std::string_view payload, std::string_view data,
                                               std::stop_token stop) {
  auto [id, slot] = SFTP_TRY(state_->enlist(type, payload));
  Pending pending(shared_from_this(), id, std::move(slot));
  std::string head;
  head.reserve(payload.size() + 9);
  put_u32(head, static_cast<std::uint32_t>(payload.size() + data.size() + 5));
  head.push_back(static_cast<char>(type));
  put_u32(head, id);
  head.append(payload);
  bool began = false;
  if (auto written = state_->write_packet(head, data, std::move(stop), false, &began); !written) {
    if (written.error().kind != SftpError::Kind::cancelled) state_->fail_all(written.error().message);
    if (!began) state_->withdraw({id});
    return std::unexpected(written.error());
  }
  return pending;
}

SftpResult<Reply> SftpClient::call(std::uint8_t type, const std::string& payload, std::stop_token stop) {
  auto pending = SFTP_TRY(send(type, payload, stop));
  return pending.wait(stop);
}

SftpResult<void> SftpClient::status_of(const Reply& reply) {
  if (reply.type != kStatus) return std::unexpected(unexpected_reply(reply.type));
  Decoder d(reply.body);
  std::uint32_t code = d.u32();
  std::string message = d.str();  // a status without its message still counts
  if (code == kFxOk) return {};
  return std::unexpected(SftpError{SftpError::Kind::status, code, std::move(message)});
}

SftpResult<std::string> SftpClient::data_of(Reply reply) {
  if (reply.type == kStatus) {
    auto status = status_of(reply);
    if (!status && status.error().code == kFxEof) return std::string();
    if (!status) return std::unexpected(status.error());
    return std::unexpected(unexpected_reply(reply.type));
  }
  if (reply.type != kData || !reply.data_only) return std::unexpected(unexpected_reply(reply.type));
  return std::move(reply.body);
}

SftpResult<void> SftpClient::status_call(std::uint8_t type, const std::string& payload, std::stop_token stop) {
  auto reply = SFTP_TRY(call(type, payload, stop));
  return status_of(reply);
}

SftpResult<Attrs> SftpClient::attrs_call(std::uint8_t type, const std::string& arg, std::stop_token stop) {
  std::string payload;
  put_str(payload, arg);
  auto reply = SFTP_TRY(call(type, payload, stop));
  return attrs_of(reply);
}

SftpResult<Pending> SftpClient::send_stat(const std::string& path) {
  std::string payload;
  put_str(payload, path);
  return send(kStat, payload);
}

SftpResult<Attrs> SftpClient::attrs_of(const Reply& reply) {
  if (reply.type == kStatus) {
    SFTP_TRY(status_of(reply));
    return std::unexpected(unexpected_reply(reply.type));
  }
  if (reply.type != kAttrs) return std::unexpected(unexpected_reply(reply.type));
  Decoder d(reply.body);
  Attrs a = d.attrs();
  if (!d.ok()) return std::unexpected(malformed());
  return a;
}

SftpResult<std::string> SftpClient::name_call(std::uint8_t type, const std::string& path, std::stop_token stop) {
  std::string payload;
  put_str(payload, path);
  return name_of(SFTP_TRY(call(type, payload, stop)));
}

SftpResult<Reply> SftpClient::reply_of(SftpResult<Pending>& sent, std::stop_token stop) {
  if (!sent) return std::unexpected(sent.error());
  return sent->wait(stop);
}

SftpResult<std::string> SftpClient::name_of(const Reply& reply) {
  if (reply.type == kStatus) {
    SFTP_TRY(status_of(reply));
    return std::unexpected(unexpected_reply(reply.type));
  }
  if (reply.type != kName) return std::unexpected(unexpected_reply(reply.type));
  Decoder d(reply.body);
  std::uint32_t count = d.u32();
  std::string name = d.str();
  if (!d.ok() || count < 1) return std::unexpected(malformed());
  return name;
}

SftpResult<std::string> SftpClient::realpath(const std::string& path, std::stop_token stop) {
  return name_call(kRealpath, path, stop);
}
SftpResult<std::string> SftpClient::readlink(const std::string& path, std::stop_token stop) {
  return name_call(kReadlink, path, stop);
}
SftpResult<Attrs> SftpClient::stat(const std::string& path, std::stop_token stop) {
  return attrs_call(kStat, path, stop);
}
SftpResult<Attrs> SftpClient::lstat(const std::string& path, std::stop_token stop) {
  return attrs_call(kLstat, path, stop);
}
SftpResult<Attrs> SftpClient::fstat(const std::string& handle, std::stop_token stop) {
  return attrs_call(kFstat, handle, stop);
}

SftpResult<void> SftpClient::setstat(const std::string& path, const Attrs& attrs, std::stop_token stop) {
  std::string payload;
  put_str(payload, path);
  put_attrs(payload, attrs);
  return status_call(kSetstat, payload, stop);
}

SftpResult<std::string> SftpClient::open(const std::string& path, std::uint32_t flags, std::stop_token stop,
                                         std::optional<std::uint32_t> mode) {
  auto request = open_request(path, flags, mode);
  auto reply = SFTP_TRY(call(request.type, request.payload, stop));
  return handle_of(reply);
}

SftpResult<std::string> SftpClient::handle_of(const Reply& reply) {
  if (reply.type == kStatus) {
    SFTP_TRY(status_of(reply));
    return std::unexpected(unexpected_reply(reply.type));
  }
  if (reply.type != kHandle) return std::unexpected(unexpected_reply(reply.type));
  Decoder d(reply.body);
  std::string handle = d.str();
  if (!d.ok()) return std::unexpected(malformed());
  return handle;
}

SftpResult<void> SftpClient::close_handle(const std::string& handle, std::stop_token stop) {
  std::string payload;
  put_str(payload, handle);
  return status_call(kClose, payload, stop);
}

void SftpClient::close_in_background(const std::string& handle) {
  std::string payload;
  put_str(payload, handle);
  auto enlisted = state_->enlist(kClose, payload);
  if (!enlisted) return;
  Pending pending(shared_from_this(), enlisted->first, std::move(enlisted->second));  // nobody waits for it
  std::string head;
  put_u32(head, static_cast<std::uint32_t>(payload.size() + 5));
  head.push_back(static_cast<char>(kClose));
  put_u32(head, enlisted->first);
  head.append(payload);
  // Never waits: what ssh does not take now goes out ahead of the next request.
  std::stop_source now;
  now.request_stop();
  if (auto written = state_->write_packet(head, {}, now.get_token(), true); !written)
    state_->fail_all(written.error().message);
}

BatchRequest SftpClient::lstat_request(const std::string& path) {
  BatchRequest r{kLstat, {}};
  put_str(r.payload, path);
  return r;
}

BatchRequest SftpClient::fstat_request(const std::string& handle) {
  BatchRequest r{kFstat, {}};
  put_str(r.payload, handle);
  return r;
}

BatchRequest SftpClient::fsetstat_request(const std::string& handle, const Attrs& attrs) {
  BatchRequest r{kFsetstat, {}};
  put_str(r.payload, handle);
  put_attrs(r.payload, attrs);
  return r;
}

BatchRequest SftpClient::open_request(const std::string& path, std::uint32_t flags, std::optional<std::uint32_t> mode) {
  BatchRequest r{kOpen, {}};
  put_str(r.payload, path);
  put_u32(r.payload, flags);
  Attrs a;
  a.permissions = mode;
  put_attrs(r.payload, a);
  return r;
}

BatchRequest SftpClient::realpath_request(const std::string& path) {
  BatchRequest r{kRealpath, {}};
  put_str(r.payload, path);
  return r;
}

BatchRequest SftpClient::write_request(const std::string& handle, std::uint64_t offset, std::string_view data) {
  BatchRequest r{kWrite, {}};
  r.payload.reserve(handle.size() + data.size() + 16);
  put_str(r.payload, handle);
  put_u64(r.payload, offset);
  put_str(r.payload, data);
  return r;
}

BatchRequest SftpClient::close_request(const std::string& handle) {
  BatchRequest r{kClose, {}};
  put_str(r.payload, handle);
  return r;
}

std::vector<SftpResult<Pending>> SftpClient::send_batch(std::vector<BatchRequest> requests, std::stop_token stop) {
  std::vector<SftpResult<Pending>> out;
  out.reserve(requests.size());
  std::size_t bytes = 0;
  for (const auto& request : requests) bytes += request.payload.size() + 9;
  std::string packets;
  packets.reserve(bytes);
  std::vector<std::uint32_t> ids;
  for (const auto& request : requests) {
    auto enlisted = state_->enlist(request.type, request.payload);
    if (!enlisted) {
      out.emplace_back(std::unexpected(enlisted.error()));
      continue;
    }
    auto& [id, slot] = *enlisted;
    put_u32(packets, static_cast<std::uint32_t>(request.payload.size() + 5));
    packets.push_back(static_cast<char>(request.type));
    put_u32(packets, id);
    packets.append(request.payload);
    ids.push_back(id);
    out.emplace_back(Pending(shared_from_this(), id, std::move(slot)));
  }
  if (packets.empty()) return out;
  bool began = false;
  if (auto written = state_->write_packet(packets, {}, std::move(stop), false, &began); !written) {
    if (written.error().kind != SftpError::Kind::cancelled) state_->fail_all(written.error().message);
    if (!began) state_->withdraw(ids);
    for (auto& item : out) item = std::unexpected(written.error());
  }
  return out;
}

SftpResult<Pending> SftpClient::send_read(const std::string& handle, std::uint64_t offset, std::uint32_t length) {
  std::string payload;
  put_str(payload, handle);
  put_u64(payload, offset);
  put_u32(payload, length);
  return send(kRead, payload);
}

std::vector<SftpResult<Pending>> SftpClient::send_reads(const std::string& handle, std::vector<ReadRequest> requests) {
  std::vector<SftpResult<Pending>> out;
  out.reserve(requests.size());
  std::string packets;
  packets.reserve(requests.size() * (handle.size() + 25));
  for (auto& request : requests) {
    auto enlisted = state_->enlist(kRead, handle, std::move(request.into));
    if (!enlisted) {
      out.emplace_back(std::unexpected(enlisted.error()));
      continue;
    }
    auto& [id, slot] = *enlisted;
    put_u32(packets, static_cast<std::uint32_t>(handle.size() + 21));
    packets.push_back(static_cast<char>(kRead));
    put_u32(packets, id);
    put_str(packets, handle);
    put_u64(packets, request.offset);
    put_u32(packets, request.length);
    out.emplace_back(Pending(shared_from_this(), id, std::move(slot)));
  }
  if (packets.empty()) return out;
  if (auto written = state_->write_packet(packets); !written) {
    state_->fail_all(written.error().message);
    for (auto& item : out) item = std::unexpected(written.error());
  }
  return out;
}

SftpResult<std::string> SftpClient::read(const std::string& handle, std::uint64_t offset, std::uint32_t length,
                                         std::stop_token stop) {
  auto pending = SFTP_TRY(send_read(handle, offset, length));
  auto reply = SFTP_TRY(pending.wait(stop));
  return data_of(std::move(reply));
}

SftpResult<Pending> SftpClient::send_write(const std::string& handle, std::uint64_t offset, std::string_view data,
                                           std::stop_token stop) {
  std::string payload;
  payload.reserve(handle.size() + 16);
  put_str(payload, handle);
  put_u64(payload, offset);
  put_u32(payload, static_cast<std::uint32_t>(data.size()));
  return send_with_data(kWrite, payload, data, std::move(stop));
}

SftpResult<void> SftpClient::send_counted_write(const std::string& handle, std::uint64_t offset, std::string_view data,
                                                const std::shared_ptr<StatusTally>& tally, std::stop_token stop) {
  // Counted before it is sent, so that its answer never comes before its count.
  tally->add();
  auto enlisted = state_->enlist_waiting(State::Waiting{nullptr, tally, {}, sent_request(kWrite, {})});
  if (!enlisted) {
    tally->withdraw();
    return std::unexpected(enlisted.error());
  }
  const std::uint32_t id = *enlisted;
  std::string head;
  head.reserve(handle.size() + 25);
  put_u32(head, static_cast<std::uint32_t>(handle.size() + data.size() + 21));
  head.push_back(static_cast<char>(kWrite));
  put_u32(head, id);
  put_str(head, handle);
  put_u64(head, offset);
  put_u32(head, static_cast<std::uint32_t>(data.size()));
  if (auto written = state_->write_packet(head, data, std::move(stop)); !written) {
    // A packet stopped in its middle still goes out whole, but its answer is no longer awaited.
    bool awaited = false;
    {
      std::lock_guard lock(state_->mu);
      awaited = state_->pending.erase(id) > 0;
    }
    if (awaited) tally->withdraw();  // otherwise a lost connection has already answered it
    if (written.error().kind != SftpError::Kind::cancelled) state_->fail_all(written.error().message);
    return std::unexpected(written.error());
  }
  return {};
}

SftpResult<std::vector<NameEntry>> SftpClient::read_dir(const std::string& path, std::stop_token stop) {
  std::string payload;
  put_str(payload, path);
  auto reply = SFTP_TRY(call(kOpendir, payload, stop));
  if (reply.type == kStatus) {
    SFTP_TRY(status_of(reply));
    return std::unexpected(unexpected_reply(reply.type));
  }
  if (reply.type != kHandle) return std::unexpected(unexpected_reply(reply.type));
  Decoder hd(reply.body);
  std::string handle = hd.str();
  if (!hd.ok()) return std::unexpected(malformed());

  std::vector<NameEntry> out;
  std::uint64_t entries = 0, kept = 0;
  SftpResult<void> ended;
  std::string req;
  put_str(req, handle);
  while (true) {
    auto next = call(kReaddir, req, stop);
    if (!next) {
      ended = std::unexpected(next.error());
      break;
    }
    if (next->type == kStatus) {
      auto status = status_of(*next);
      if (!status && status.error().code != kFxEof) ended = std::unexpected(status.error());
      break;
    }
    if (next->type != kName) {
      ended = std::unexpected(unexpected_reply(next->type));
      break;
    }
    Decoder d(next->body);
    std::uint32_t count = d.u32();
    if (count == 0) ++entries;
    for (std::uint32_t i = 0; d.ok() && i < count; ++i) {
      NameEntry e;
      e.name = d.str();
      (void)d.str();  // the long name
      e.attrs = d.attrs();
      kept += sizeof(NameEntry) + e.name.size();
      if (d.ok() && e.name != "." && e.name != "..") {
        ++entries;
        out.push_back(std::move(e));
      }
    }
    if (!d.ok()) {
      ended = std::unexpected(malformed());
      break;
    }
    if (entries > kListingEntryLimit || kept > kListingByteLimit) {
      ended = std::unexpected(SftpError{SftpError::Kind::limit, 0, kListingTooLarge});
      break;
    }
  }
  if (broken()) {
    if (ended) ended = std::unexpected(SftpError::transport("the connection was closed"));
  } else if (stop.stop_requested()) {
    close_in_background(handle);  // a stopped listing does not wait for a server that may not answer
  } else {
    (void)close_handle(handle, stop);  // the listing's answer does not depend on the close
  }
  if (!ended) return std::unexpected(ended.error());
  return out;
}

SftpResult<void> SftpClient::remove(const std::string& path, std::stop_token stop) {
  std::string payload;
  put_str(payload, path);
  return status_call(kRemove, payload, stop);
}

SftpResult<void> SftpClient::mkdir(const std::string& path, std::stop_token stop, std::optional<std::uint32_t> mode) {
  std::string payload;
  put_str(payload, path);
  Attrs a;
  a.permissions = mode;
  put_attrs(payload, a);
  return status_call(kMkdir, payload, stop);
}

SftpResult<void> SftpClient::rmdir(const std::string& path, std::stop_token stop) {
  std::string payload;
  put_str(payload, path);
  return status_call(kRmdir, payload, stop);
}

SftpResult<void> SftpClient::rename(const std::string& from, const std::string& to, std::stop_token stop) {
  std::string payload;
  put_str(payload, from);
  put_str(payload, to);
  return status_call(kRename, payload, stop);
}

SftpResult<void> SftpClient::posix_rename(const std::string& from, const std::string& to, std::stop_token stop) {
  constexpr std::string_view name = "posix-rename@openssh.com";
  if (!has_extension(name)) return std::unexpected(SftpError{SftpError::Kind::extension, 0, std::string(name)});
  std::string payload;
  put_str(payload, name);
  put_str(payload, from);
  put_str(payload, to);
  return status_call(kExtended, payload, stop);
}

SftpResult<void> SftpClient::symlink(const std::string& target, const std::string& link, std::stop_token stop) {
  // OpenSSH's server reads the target first and the link second (the reverse of the draft's order).
  std::string payload;
  put_str(payload, target);
  put_str(payload, link);
  return status_call(kSymlink, payload, stop);
}

SftpResult<std::vector<std::uint64_t>> SftpClient::statvfs(const std::string& path, std::stop_token stop) {
  constexpr std::string_view name = "statvfs@openssh.com";
  if (!has_extension(name)) return std::unexpected(SftpError{SftpError::Kind::extension, 0, std::string(name)});
  std::string payload;
  put_str(payload, name);
  put_str(payload, path);
  auto reply = SFTP_TRY(call(kExtended, payload, stop));
  if (reply.type == kStatus) {
    SFTP_TRY(status_of(reply));
    return std::unexpected(unexpected_reply(reply.type));
  }
  if (reply.type != kExtendedReply) return std::unexpected(unexpected_reply(reply.type));
  Decoder d(reply.body);
  std::vector<std::uint64_t> fields;
  for (int i = 0; i < 11; ++i) fields.push_back(d.u64());
  if (!d.ok()) return std::unexpected(malformed());
  return fields;
}

SftpResult<void> SftpClient::copy_data(const std::string& from, std::uint64_t from_offset, std::uint64_t length,
                                       const std::string& to, std::uint64_t to_offset, std::stop_token stop) {
  constexpr std::string_view name = "copy-data";
  if (!has_extension(name)) return std::unexpected(SftpError{SftpError::Kind::extension, 0, std::string(name)});
  std::string payload;
  put_str(payload, name);
  put_str(payload, from);
  put_u64(payload, from_offset);
  put_u64(payload, length);
  put_str(payload, to);
  put_u64(payload, to_offset);
  return status_call(kExtended, payload, stop);
}

}  // namespace tovrel::ssh
