#pragma once
// The FTP client's own protocol layer: one control connection signed in to a saved server, the commands
// it sends and the replies it reads, passive data connections, and TLS for both (explicit AUTH TLS or
// implicit TLS). A session serves one operation of the back end and is dropped with it: dropping a
// Session closes its sockets (no QUIT is sent).
//
// Every network wait is bounded: connecting by `Limits::connect`, every other read, write, flush and
// handshake by `Limits::wait`. Every blocking call also ends at once when its stop token is stopped.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "ftp/auth.hpp"
#include "vfs/records.hpp"

namespace tovrel::ftp::protocol {

using Clock = std::chrono::steady_clock;

// The bounds on network waits. Tests shorten them; the program keeps the defaults.
struct Limits {
  Clock::duration connect = std::chrono::seconds(15);
  Clock::duration wait = std::chrono::seconds(60);
};

// One server reply: every line in order, without its line end, and the code of the first line.
struct Reply {
  std::vector<std::string> lines;
  std::uint16_t code = 0;

  // The reply when its code is accepted; otherwise "FTP: {action}: {category} ({code})".
  static Result<Reply> expect(Reply reply, std::initializer_list<std::uint16_t> accepted, std::string_view action);
};

// A byte stream of a control or data connection: plain TCP, or TLS over another stream. Every call waits
// at most until its deadline (failing with the deadline's message) and ends with "cancelled" when its
// token is stopped. A stream belongs to one thread at a time and may move between threads.
class Stream {
 public:
  virtual ~Stream() = default;
  // Up to `into.size()` bytes; 0 at the end of the stream.
  virtual Result<std::size_t> read(std::span<std::byte> into, const core::Deadline& deadline, std::stop_token stop) = 0;
  // At least one byte of `bytes` (a stream that takes none fails).
  virtual Result<std::size_t> write(std::span<const std::byte> bytes, const core::Deadline& deadline,
                                    std::stop_token stop) = 0;
  virtual Result<void> flush(const core::Deadline& deadline, std::stop_token stop) = 0;
  // Ends the writing side: the peer reads the end of the stream.
  virtual Result<void> shutdown(const core::Deadline& deadline, std::stop_token stop) = 0;
  // Sends up to `most` bytes of the open file `fd` from its current position (advancing it) without
  // passing them through this process: how many went, 0 at the end of the file. Absent when this
  // stream cannot (TLS); the caller then reads the file and writes its bytes.
  virtual Result<std::optional<std::size_t>> send_file(int fd, std::size_t most, const core::Deadline& deadline,
                                                       std::stop_token stop);
};
using StreamBox = std::unique_ptr<Stream>;

// Writes every byte of `bytes`.
Result<void> write_all(Stream& stream, std::span<const std::byte> bytes, const core::Deadline& deadline,
                       std::stop_token stop);

// The socket address a connection reached.
struct PeerAddress {
  sockaddr_storage address{};
  socklen_t length = 0;

  bool is_ipv4() const;
  // The IP address in text form (an IPv6 address without brackets).
  std::string ip() const;
  // The same family and IP address (ports are not compared).
  bool same_ip(const PeerAddress& other) const;
};

struct Connected {
  StreamBox stream;
  PeerAddress peer;
};

// How a session reaches the network. Shared between threads; never changed once made.
class Connector {
 public:
  virtual ~Connector() = default;
  // A connector for one new session, or null when the session keeps this one.
  virtual std::shared_ptr<Connector> fork() const = 0;
  // A TCP connection to `host` and `port`, with the address actually reached.
  virtual Result<Connected> connect(const std::string& host, std::uint16_t port, const core::Deadline& deadline,
                                    std::stop_token stop) = 0;
  // A TLS client handshake over `stream` with `host` as the server name.
  virtual Result<StreamBox> secure(StreamBox stream, const std::string& host, const core::Deadline& deadline,
                                   std::stop_token stop) = 0;
};

// The program's connector: TCP, and TLS 1.2/1.3 checked against the system's trust store. A fork has
// its own store of up to 32 TLS sessions, so the data connections of one control connection resume its
// TLS session and different control connections never share one.
class Network : public Connector {
 public:
  static Result<std::shared_ptr<Network>> create();

  std::shared_ptr<Connector> fork() const override;
  Result<Connected> connect(const std::string& host, std::uint16_t port, const core::Deadline& deadline,
                            std::stop_token stop) override;
  Result<StreamBox> secure(StreamBox stream, const std::string& host, const core::Deadline& deadline,
                           std::stop_token stop) override;

  struct Config;
  struct SessionStore;
  Network(std::shared_ptr<const Config> config, std::shared_ptr<SessionStore> store);

 private:
  std::shared_ptr<const Config> config_;
  std::shared_ptr<SessionStore> store_;
};

// "FTP: connection failed: {}" with the system's text for the error number.
std::string network_error(int os_code);
// The same with a reason given as text.
std::string network_error(std::string_view reason);

// The path quoted in the last line of a PWD reply ("" inside the quotes is one quote character).
Result<std::string> quoted_path(const std::vector<std::string>& lines);

// The data port named by the last line of an EPSV (`extended`) or PASV reply.
Result<std::uint16_t> passive_port(const std::vector<std::string>& lines, bool extended);

// The control connection's reading side: an 8 KiB buffer over the stream, through which commands are
// also written.
class ControlReader {
 public:
  explicit ControlReader(StreamBox stream);
  ControlReader(ControlReader&&) noexcept = default;
  ControlReader& operator=(ControlReader&&) noexcept = default;

  // Bytes up to and including the next LF, appended to `line`; false at the end of the stream. Fails
  // when the line would pass `room` bytes (the line read so far stays in `line`).
  Result<bool> read_line(std::string& line, std::size_t room, const core::Deadline& deadline, std::stop_token stop);
  bool holds_unread() const { return begin_ < end_; }
  Stream& stream() { return *stream_; }
  // The stream, without what the buffer holds.
  StreamBox take() { return std::move(stream_); }

 private:
  StreamBox stream_;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;
};

// One complete reply: all of it within `limit` of the start, at most 65,536 bytes.
Result<Reply> read_reply(ControlReader& control, Clock::duration limit, std::stop_token stop);

// One signed-in control connection.
class Session {
 public:
  // Connects, secures, signs in, sets binary transfers and UTF-8 names, enters `start` (or the saved
  // root when none is given) and reads the login directory.
  static Result<Session> open(const auth::Credentials& credentials, std::shared_ptr<Connector> connector,
                              const std::optional<std::string>& start, std::stop_token stop = {}, Limits limits = {});

  // Sends one command and reads its reply, whatever its code.
  Result<Reply> command(std::string_view verb, std::string_view argument, std::stop_token stop = {});
  // Reads one reply.
  Result<Reply> reply(std::stop_token stop = {});

  // The server path of a location path: location paths are relative to the login directory.
  static Result<std::string> native(std::string_view home, std::string_view path);

  // A passive data connection to the control connection's server.
  Result<StreamBox> passive(std::stop_token stop = {});
  // A transfer's start: the data connection, then the command and its preliminary reply (125 or 150).
  Result<std::pair<StreamBox, Reply>> begin(std::string_view verb, std::string_view argument, std::string_view action,
                                            std::stop_token stop = {});
  // The data connection under TLS when the session is secured; unchanged otherwise.
  Result<StreamBox> protect(StreamBox stream, std::stop_token stop = {});
  // A transfer's final reply (226 or 250).
  Result<Reply> finish(std::stop_token stop = {});
  // The entries of a folder (a location path), from MLSD, or LIST when the server lacks MLSD.
  Result<std::vector<vfs::FileMeta>> listing(std::string_view path, std::stop_token stop = {});

  const std::string& host() const { return host_; }
  const std::string& home() const { return home_; }
  const PeerAddress& peer() const { return peer_; }
  bool secure() const { return secure_; }
  const Limits& limits() const { return limits_; }

 private:
  Session(ControlReader control, std::string host, PeerAddress peer, std::shared_ptr<Connector> connector, bool secure,
          Limits limits)
      : control_(std::move(control)),
        host_(std::move(host)),
        peer_(peer),
        connector_(std::move(connector)),
        secure_(secure),
        limits_(limits) {}

  ControlReader control_;
  std::string host_;
  std::string home_;
  PeerAddress peer_;
  std::shared_ptr<Connector> connector_;
  bool secure_ = false;
  Limits limits_;
};

}  // namespace tovrel::ftp::protocol
