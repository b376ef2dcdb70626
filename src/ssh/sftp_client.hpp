#pragma once
// An SFTP version 3 client over a pair of byte streams (the standard input and output of an ssh child
// running the "sftp" subsystem). Any number of threads send requests at once: each request gets an id,
// a reader thread matches the answers to their requests, and a caller waits only for its own answer.
// Requests can be sent ahead and their answers collected later, for pipelined reads and writes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::ssh {

// SFTP version 3 status codes.
inline constexpr std::uint32_t kFxOk = 0;
inline constexpr std::uint32_t kFxEof = 1;
inline constexpr std::uint32_t kFxNoSuchFile = 2;
inline constexpr std::uint32_t kFxPermissionDenied = 3;
inline constexpr std::uint32_t kFxFailure = 4;
inline constexpr std::uint32_t kFxOpUnsupported = 8;

// Open flags.
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenExclusive = 0x20;

// How long a request may go unanswered before its session counts as stuck. The server answers its
// requests one after another, so whatever was sent after the request waits as long: an OPEN of a FIFO
// waits for a writer, for ever if none comes, and the session answers nothing else meanwhile.
inline constexpr std::chrono::seconds kUnansweredLimit{5};

// Why a request failed: the server's status reply, an extension the server does not offer, the
// connection (pipes, a malformed or unexpected reply), an answer beyond what this client takes (a folder
// listing too large), or the caller's stop token.
struct SftpError {
  enum class Kind { status, extension, transport, limit, cancelled };
  Kind kind = Kind::transport;
  std::uint32_t code = 0;  // status code
  std::string message;     // the server's message, the extension's name, or the transport's description

  static SftpError transport(std::string text) { return {Kind::transport, 0, std::move(text)}; }
};
template <class T>
using SftpResult = std::expected<T, SftpError>;

// The ATTRS record; each field is present when the server sent it.
struct Attrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid, gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime, mtime;

  bool is_dir() const { return permissions && (*permissions & 0170000) == 0040000; }
  bool is_link() const { return permissions && (*permissions & 0170000) == 0120000; }
  // Known to be something other than a regular file (a folder, link, FIFO, socket or device).
  bool is_special() const { return permissions && (*permissions & 0170000) != 0100000; }
};

struct NameEntry {
  std::string name;  // the server's bytes
  Attrs attrs;
};

// A reply packet: its type and the bytes after the request id; for a DATA reply (`data_only`), the data
// itself.
struct Reply {
  std::uint8_t type = 0;
  std::string body;
  bool data_only = false;
};

class SftpClient;
struct ReplySlot;

// The status answers of a run of requests (the WRITEs of one file), counted as they come in instead of
// handed out one at a time: a waiter is woken only once as few requests as it waits for are left
// unanswered, or one has failed. Waking the sender once per batch of answers rather than once per answer
// spares an upload most of its thread switches.
class StatusTally {
 public:
  // Waits until at most `most` requests are unanswered or one has failed; answers the first failure.
  // A stopped `stop` ends the wait with "cancelled".
  SftpResult<void> wait_until_at_most(std::size_t most, std::stop_token stop);
  std::size_t unanswered() const;
  // The first failed answer, if any came.
  std::optional<SftpError> failure() const;

 private:
  friend class SftpClient;
  void add();
  void withdraw();  // a request counted by `add` that was never sent whole
  void settle(SftpResult<void> answer);

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::size_t unanswered_ = 0;
  std::optional<std::size_t> wake_at_;  // what a waiter waits for
  std::optional<SftpError> failure_;
};

// A request sent ahead; `wait` gives its reply once.
class Pending {
 public:
  Pending() = default;
  Pending(std::shared_ptr<SftpClient> client, std::uint32_t id, std::shared_ptr<ReplySlot> slot)
      : client_(std::move(client)), id_(id), slot_(std::move(slot)) {}
  Pending(Pending&&) noexcept = default;
  Pending& operator=(Pending&&) noexcept = default;
  ~Pending();
  SftpResult<Reply> wait(std::stop_token stop = {});

 private:
  std::shared_ptr<SftpClient> client_;
  std::uint32_t id_ = 0;
  std::shared_ptr<ReplySlot> slot_;
};

// A READ to send: `length` bytes from `offset`. The data of its answer is read into `into`, whose memory
// is reused (its contents are replaced), so that a reader can hand the same buffers round again.
struct ReadRequest {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::string into;
};

// A request of a batch (`SftpClient::send_batch`): its packet type and the packet after the request id,
// as the request builders of SftpClient make it.
struct BatchRequest {
  std::uint8_t type = 0;
  std::string payload;
};

class SftpClient : public std::enable_shared_from_this<SftpClient> {
 public:
  // Takes over both descriptors: `requests` is written to, `replies` read from. Performs the version 3
  // handshake (blocking) and starts the reader thread.
  static SftpResult<std::shared_ptr<SftpClient>> start(int requests, int replies);
  ~SftpClient();

  // Whether the server announced the extension in its version reply.
  bool has_extension(std::string_view name) const;
  // Whether the connection failed; its description.
  bool broken() const;
  // Marks the connection broken with `why`: every request still waiting for its answer is answered with
  // that transport failure at once, and no further request is sent. Answers how many were waiting.
  std::size_t give_up(const std::string& why);
  // Ends the session in order: closes the request stream and waits (bounded by `stop`) until the server
  // has closed its end.
  void close(std::stop_token stop);
  // Stopped once a request awaited by its caller (other than a READ or WRITE, which wait behind the data
  // sent before them) has gone unanswered for kUnansweredLimit; it stays stopped.
  std::stop_token stuck() const;
  // The path of the OPEN for reading the server has left unanswered longest, while it is the oldest
  // request still unanswered (awaited or not) and none of the unanswered ones changes anything: what a
  // server process waits in when a FIFO has taken the place of a file, and nothing more would be done
  // if that OPEN went on. Absent otherwise, and once the connection failed or was given up.
  std::optional<std::string> unanswered_open() const;

  // ---- requests -------------------------------------------------------------------------------------
  // Sending waits while ssh takes nothing more; a stopped `stop` ends the wait with "cancelled" (a packet
  // already begun still goes out whole, ahead of the next one).
  SftpResult<Pending> send(std::uint8_t type, const std::string& payload, std::stop_token stop = {});
  // A request whose packet ends with `data` (sent as it is, not copied into the packet).
  SftpResult<Pending> send_with_data(std::uint8_t type, std::string_view payload, std::string_view data,
                                     std::stop_token stop = {});
  SftpResult<Reply> call(std::uint8_t type, const std::string& payload, std::stop_token stop);

  SftpResult<std::string> realpath(const std::string& path, std::stop_token stop);
  SftpResult<Attrs> stat(const std::string& path, std::stop_token stop);
  SftpResult<Attrs> lstat(const std::string& path, std::stop_token stop);
  SftpResult<Attrs> fstat(const std::string& handle, std::stop_token stop);
  SftpResult<void> setstat(const std::string& path, const Attrs& attrs, std::stop_token stop);
  // `mode`, when given, is the permissions of a file the OPEN creates.
  SftpResult<std::string> open(const std::string& path, std::uint32_t flags, std::stop_token stop,
                               std::optional<std::uint32_t> mode = std::nullopt);
  SftpResult<void> close_handle(const std::string& handle, std::stop_token stop);
  // Sends CLOSE without waiting for the answer.
  void close_in_background(const std::string& handle);
  // Data from `offset`; empty at the end of the file.
  SftpResult<std::string> read(const std::string& handle, std::uint64_t offset, std::uint32_t length,
                               std::stop_token stop);
  SftpResult<Pending> send_read(const std::string& handle, std::uint64_t offset, std::uint32_t length);
  // Several READs of one handle, sent with a single write: one answer each, in the order given.
  std::vector<SftpResult<Pending>> send_reads(const std::string& handle, std::vector<ReadRequest> requests);
  SftpResult<Pending> send_write(const std::string& handle, std::uint64_t offset, std::string_view data,
                                 std::stop_token stop = {});
  // A WRITE whose answer is counted in `tally` (the WRITEs of one file share one). A write that fails
  // here is not counted.
  SftpResult<void> send_counted_write(const std::string& handle, std::uint64_t offset, std::string_view data,
                                      const std::shared_ptr<StatusTally>& tally, std::stop_token stop = {});
  SftpResult<std::vector<NameEntry>> read_dir(const std::string& path, std::stop_token stop);
  SftpResult<void> remove(const std::string& path, std::stop_token stop);
  // `mode`, when given, is the new folder's permissions.
  SftpResult<void> mkdir(const std::string& path, std::stop_token stop,
                         std::optional<std::uint32_t> mode = std::nullopt);
  SftpResult<void> rmdir(const std::string& path, std::stop_token stop);
  // The plain RENAME, which the server refuses when `to` exists.
  SftpResult<void> rename(const std::string& from, const std::string& to, std::stop_token stop);
  // The "posix-rename@openssh.com" extension, which replaces `to` atomically.
  SftpResult<void> posix_rename(const std::string& from, const std::string& to, std::stop_token stop);
  SftpResult<std::string> readlink(const std::string& path, std::stop_token stop);
  SftpResult<void> symlink(const std::string& target, const std::string& link, std::stop_token stop);
  // "statvfs@openssh.com": the reply's fields in order.
  SftpResult<std::vector<std::uint64_t>> statvfs(const std::string& path, std::stop_token stop);
  // "copy-data": copies `length` bytes (0: to the end of the source) between two open handles.
  SftpResult<void> copy_data(const std::string& from, std::uint64_t from_offset, std::uint64_t length,
                             const std::string& to, std::uint64_t to_offset, std::stop_token stop);

  // The status or data of a reply: a status reply with code OK is success, any other status an error.
  static SftpResult<void> status_of(const Reply& reply);
  static SftpResult<std::string> data_of(Reply reply);
  static SftpResult<Attrs> attrs_of(const Reply& reply);
  // A STAT sent ahead; its reply is read with `attrs_of`.
  SftpResult<Pending> send_stat(const std::string& path);

  // Several requests sent with a single write, in the order given (the server handles the requests of
  // one file or handle in the order they came): one answer each. Their answers are collected later, so a
  // file's open, check, write and close need not each wait for the one before.
  std::vector<SftpResult<Pending>> send_batch(std::vector<BatchRequest> requests, std::stop_token stop = {});
  static BatchRequest lstat_request(const std::string& path);
  static BatchRequest fstat_request(const std::string& handle);
  static BatchRequest fsetstat_request(const std::string& handle, const Attrs& attrs);
  static BatchRequest open_request(const std::string& path, std::uint32_t flags,
                                   std::optional<std::uint32_t> mode = std::nullopt);
  static BatchRequest realpath_request(const std::string& path);
  static BatchRequest write_request(const std::string& handle, std::uint64_t offset, std::string_view data);
  static BatchRequest close_request(const std::string& handle);
  // The handle an OPEN answered.
  static SftpResult<std::string> handle_of(const Reply& reply);
  // The answer of a request of a batch (or why it was not sent).
  static SftpResult<Reply> reply_of(SftpResult<Pending>& sent, std::stop_token stop);
  // The first name a REALPATH or READLINK answered.
  static SftpResult<std::string> name_of(const Reply& reply);

  struct State;
  // A request whose answer nobody waits for any more: the answer is dropped when it comes.
  void forget(std::uint32_t id);
  // Hands a status answer (or the failure in place of one) to the tally its request was counted in.
  static void settle(StatusTally& tally, SftpResult<Reply> reply);

 private:
  explicit SftpClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
  SftpResult<Attrs> attrs_call(std::uint8_t type, const std::string& path, std::stop_token stop);
  SftpResult<std::string> name_call(std::uint8_t type, const std::string& path, std::stop_token stop);
  SftpResult<void> status_call(std::uint8_t type, const std::string& payload, std::stop_token stop);

  std::shared_ptr<State> state_;
};

}  // namespace tovrel::ssh
