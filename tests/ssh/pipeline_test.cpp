// The pipelined reader and writer of the SFTP back end against a server of the test's own that does what
// OpenSSH never does with plain files: it holds its answers back and sends them in reverse order, answers
// a READ with less than was asked, and fails a READ or WRITE in the middle of a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ssh/remote_fs.hpp"
#include "ssh/sftp_client.hpp"
#include "support/wait.hpp"

namespace tovrel::ssh {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(v >> shift));
}
void put_u64(std::string& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
  put_u32(out, static_cast<std::uint32_t>(v));
}
void put_str(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

// The server reads and writes the protocol with its own few lines rather than the client's decoder, so
// that a fault there cannot hide itself.
struct Fields {
  std::string_view data;
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[i]);
    data.remove_prefix(4);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  std::string str() {
    std::uint32_t n = u32();
    std::string s(data.substr(0, n));
    data.remove_prefix(n);
    return s;
  }
};

bool read_all(int fd, char* into, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, into, n);
    if (got <= 0) return false;
    into += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::write(fd, data.data(), data.size());
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// Files in memory served over a socket pair (requests) and a pipe (replies), as ssh's standard input and
// output are. Requests that arrive together are answered together, last first.
class ReorderingServer {
 public:
  struct File {
    std::string data;
    std::optional<std::uint64_t> fail_from;  // a READ or WRITE at this offset or beyond is refused
  };
  static constexpr std::uint32_t kMostPerRead = 40000;

  // `full` names files yet to be made, and the offset from which writes to them are refused.
  explicit ReorderingServer(std::map<std::string, File> files, std::map<std::string, std::uint64_t> full = {})
      : files_(std::move(files)), full_(std::move(full)) {
    int pair[2], pipe_fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    client_requests_ = pair[0];
    requests_ = pair[1];
    client_replies_ = pipe_fds[0];
    replies_ = pipe_fds[1];
    thread_ = std::thread([this] { serve(); });
  }
  ~ReorderingServer() {
    sftp_.reset();
    fs_.reset();
    ::shutdown(requests_, SHUT_RDWR);
    thread_.join();
    ::close(requests_);
    ::close(replies_);
  }

  // The back end over this server, as a session named "fake".
  std::shared_ptr<RemoteSSHFS> connect() {
    auto client = SftpClient::start(client_requests_, client_replies_);
    EXPECT_TRUE(client);
    sftp_ = *client;
    fs_ = std::make_shared<RemoteSSHFS>("fake", sftp_, nullptr, "/", std::make_shared<std::atomic<bool>>(true), "fake");
    return fs_;
  }

  std::string contents(const std::string& path) {
    std::lock_guard lock(mu_);
    return files_.at(path).data;
  }
  bool handle_open(const std::string& path) {
    std::lock_guard lock(mu_);
    return open_.contains(path);
  }
  // A stalled server reads no requests, so the stream to it fills up.
  void stall(bool on) { stalled_ = on; }
  bool stalled() const { return stalled_; }

  // A folder of `names` entries whose names are `name_length` bytes long, a thousand to an answer.
  struct Folder {
    std::size_t names = 0;
    std::size_t name_length = 1;
    bool stall_after_first = false;  // the server stalls once it has sent the first thousand names
  };
  void add_folder(const std::string& path, Folder folder) {
    std::lock_guard lock(mu_);
    folders_[path] = folder;
  }

 private:
  std::optional<std::string> next_packet() {
    char len[4];
    if (!read_all(requests_, len, 4)) return std::nullopt;
    std::string body(Fields{std::string_view(len, 4)}.u32(), '\0');
    if (!read_all(requests_, body.data(), body.size())) return std::nullopt;
    return body;
  }

  static std::string packet(std::uint8_t type, std::uint32_t id, const std::string& rest) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(rest.size() + 5));
    out.push_back(static_cast<char>(type));
    put_u32(out, id);
    return out + rest;
  }
  static std::string status(std::uint32_t id, std::uint32_t code, std::string_view message) {
    std::string rest;
    put_u32(rest, code);
    put_str(rest, message);
    put_str(rest, "");
    return packet(101, id, rest);
  }

  std::string answer(const std::string& request) {
    Fields f{std::string_view(request).substr(1)};
    const auto type = static_cast<std::uint8_t>(request[0]);
    const std::uint32_t id = f.u32();
    std::lock_guard lock(mu_);
    if (type == 3) {  // OPEN
      std::string path = f.str();
      const std::uint32_t flags = f.u32();
      if (flags & kOpenExclusive) {
        if (files_.contains(path)) return status(id, kFxFailure, "exists");
        files_[path] = File{};
        if (full_.contains(path)) files_[path].fail_from = full_.at(path);
      } else if (!files_.contains(path)) {
        return status(id, kFxNoSuchFile, "no such file");
      }
      open_.insert(path);
      std::string rest;
      put_str(rest, path);
      return packet(102, id, rest);
    }
    if (type == 17) {  // STAT: a regular file of its size, or a folder
      std::string path = f.str();
      std::string rest;
      if (files_.contains(path)) {
        put_u32(rest, 0x1 | 0x4);
        put_u64(rest, files_.at(path).data.size());
        put_u32(rest, 0100644);
      } else if (folders_.contains(path)) {
        put_u32(rest, 0x4);
        put_u32(rest, 040755);
      } else {
        return status(id, kFxNoSuchFile, "no such file");
      }
      return packet(105, id, rest);
    }
    if (type == 11) {  // OPENDIR
      std::string path = f.str();
      if (!folders_.contains(path)) return status(id, kFxNoSuchFile, "no such file");
      open_.insert(path);
      listed_[path] = 0;
      std::string rest;
      put_str(rest, path);
      return packet(102, id, rest);
    }
    const std::string path = f.str();  // the handle is the path
    if (folders_.contains(path)) {
      if (type == 4) {  // CLOSE
        open_.erase(path);
        return status(id, kFxOk, "");
      }
      // READDIR
      const Folder& folder = folders_.at(path);
      std::size_t& given = listed_[path];
      const std::size_t count = std::min<std::size_t>(1000, folder.names - given);
      if (count == 0) return status(id, kFxEof, "");
      std::string rest;
      put_u32(rest, static_cast<std::uint32_t>(count));
      for (std::size_t i = 0; i < count; ++i) {
        std::string name = std::to_string(given + i);
        name.resize(std::max(folder.name_length, name.size()), 'n');
        put_str(rest, name);
        put_str(rest, "");  // the long name
        put_u32(rest, 0);   // no attributes
      }
      given += count;
      if (folder.stall_after_first && given == count) stall_next_ = true;
      return packet(104, id, rest);
    }
    File& file = files_.at(path);
    if (type == 4) {  // CLOSE
      open_.erase(path);
      return status(id, kFxOk, "");
    }
    const std::uint64_t offset = f.u64();
    if (file.fail_from && offset >= *file.fail_from)
      return status(id, kFxFailure, type == 5 ? "Input/output error" : "No space left on device");
    if (type == 5) {  // READ
      const std::uint32_t length = std::min(f.u32(), kMostPerRead);
      if (offset >= file.data.size()) return status(id, kFxEof, "");
      std::string rest;
      put_str(rest, std::string_view(file.data).substr(offset, length));
      return packet(103, id, rest);
    }
    // WRITE
    const std::string data = f.str();
    if (file.data.size() < offset + data.size()) file.data.resize(offset + data.size());
    file.data.replace(offset, data.size(), data);
    return status(id, kFxOk, "");
  }

  void serve() {
    auto init = next_packet();
    if (!init) return;
    std::string version;
    put_u32(version, 3);
    std::string out;
    put_u32(out, 5);
    out.push_back(2);
    if (!write_all(replies_, out + version)) return;
    for (;;) {
      while (stalled_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::vector<std::string> held;
      auto first = next_packet();
      if (!first) return;
      held.push_back(answer(*first));
      // Whatever else arrives within a moment is answered with it.
      pollfd more{requests_, POLLIN, 0};
      while (::poll(&more, 1, 5) > 0 && (more.revents & POLLIN)) {
        auto next = next_packet();
        if (!next) return;
        held.push_back(answer(*next));
      }
      for (auto it = held.rbegin(); it != held.rend(); ++it)
        if (!write_all(replies_, *it)) return;
      if (stall_next_.exchange(false)) stalled_ = true;
    }
  }

  std::mutex mu_;
  std::map<std::string, File> files_;
  std::map<std::string, std::uint64_t> full_;
  std::map<std::string, Folder> folders_;
  std::map<std::string, std::size_t> listed_;  // names handed out by each folder's open handle
  std::set<std::string> open_;
  std::atomic<bool> stalled_{false};
  std::atomic<bool> stall_next_{false};  // stalls once the answers in hand are written
  int requests_ = -1, replies_ = -1;
  int client_requests_ = -1, client_replies_ = -1;
  std::shared_ptr<SftpClient> sftp_;
  std::shared_ptr<RemoteSSHFS> fs_;
  std::thread thread_;
};

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Reads a whole file through the back end's reader: the bytes before the first error, and that error.
std::pair<std::string, std::optional<std::string>> read_through(RemoteSSHFS& fs, const std::string& path) {
  auto reader = fs.get_reader(path, {});
  if (!reader) return {"", reader.error().message};
  std::string out;
  std::vector<std::byte> buf(10000);
  for (;;) {
    auto n = (*reader)->read(buf, {});
    if (!n) {
      // The error comes once; the reader is at its end afterwards.
      auto after = (*reader)->read(buf, {});
      EXPECT_TRUE(after && *after == 0);
      return {out, n.error().message};
    }
    if (*n == 0) return {out, std::nullopt};
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

TEST(SftpPipeline, ReadsComeBackInOrderFromAnswersOutOfOrderAndShort) {
  const std::uint64_t chunk = 65536;
  struct Case {
    std::string path;
    std::size_t size;
    std::optional<std::uint64_t> fail_from;
    std::size_t delivered;  // bytes the reader hands out before its error (or in all)
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"/empty", 0, {}, 0, {}},
      {"/tiny", 21, {}, 21, {}},
      {"/small", 1000, {}, 1000, {}},
      {"/exact", 3 * chunk, {}, 3 * chunk, {}},
      {"/long", 40 * chunk + 1234, {}, 40 * chunk + 1234, {}},
      // The fourth chunk's first answer is short and its second is refused: the three chunks before
      // it arrive whole, then the error.
      {"/broken", 6 * chunk, 3 * chunk + 100, 3 * chunk, "cannot read fake:/broken: Input/output error"},
  };
  std::map<std::string, ReorderingServer::File> files;
  for (const auto& c : cases) files[c.path] = {random_bytes(c.size, static_cast<unsigned>(c.size)), c.fail_from};
  ReorderingServer server(files);
  auto fs = server.connect();
  for (const auto& c : cases) {
    auto [got, error] = read_through(*fs, c.path);
    EXPECT_EQ(got.size(), c.delivered) << c.path;
    EXPECT_TRUE(got == files[c.path].data.substr(0, c.delivered)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  EXPECT_EQ(read_through(*fs, "/missing").second, "cannot open fake:/missing: no such file or directory");
}

// A reader hands its chunk buffers round again once their bytes are out. Readers running side by side
// on one session, consumed in steps smaller and larger than a chunk and left alone long enough for every
// buffer to fill, each get their own file's bytes exactly; one dropped in the middle disturbs none.
TEST(SftpPipeline, ReusedChunkBuffersNeverMixBytes) {
  const std::size_t size = 50 * 65536 + 777;
  std::map<std::string, ReorderingServer::File> files = {
      {"/a", {random_bytes(size, 1), {}}}, {"/b", {random_bytes(size, 2), {}}}, {"/c", {random_bytes(size, 3), {}}}};
  ReorderingServer server(files);
  auto fs = server.connect();
  struct Running {
    std::unique_ptr<vfs::Reader> reader;
    std::vector<std::byte> buf;
    std::string got;
    bool done = false;
  };
  std::vector<Running> readers;
  for (auto [path, step] : {std::pair{"/a", 65536 + 7}, std::pair{"/b", 4099}, std::pair{"/c", 30000}}) {
    auto reader = fs->get_reader(path, {});
    ASSERT_TRUE(reader) << reader.error().message;
    readers.push_back(Running{std::move(*reader), std::vector<std::byte>(step), {}, false});
  }
  auto step = [](Running& r) {
    auto n = r.reader->read(r.buf, {});
    ASSERT_TRUE(n) << n.error().message;
    if (*n == 0) r.done = true;
    r.got.append(reinterpret_cast<const char*>(r.buf.data()), *n);
  };
  for (auto& r : readers) step(r);
  // Every reader's window and queue fill up while nobody reads.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  readers[2].reader.reset();
  while (!readers[0].done || !readers[1].done) {
    for (int i = 0; i < 2; ++i)
      if (!readers[i].done) step(readers[i]);
  }
  EXPECT_TRUE(readers[0].got == files["/a"].data);
  EXPECT_TRUE(readers[1].got == files["/b"].data);
}

// The connection ends in the middle of a DATA answer: the READ it answers fails (it does not wait for
// ever), and so does every request sent afterwards.
TEST(SftpPipeline, AConnectionLostInsideAnAnswerFailsItsRequest) {
  int pair[2], pipe_fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  std::thread server([requests = pair[1], replies = pipe_fds[1]] {
    char head[4];
    std::string packet;
    auto next = [&] {
      if (!read_all(requests, head, 4)) return false;
      packet.assign(Fields{std::string_view(head, 4)}.u32(), '\0');
      return read_all(requests, packet.data(), packet.size());
    };
    std::string out;
    if (next()) {  // INIT: the version answer
      put_u32(out, 5);
      out.push_back(2);
      put_u32(out, 3);
      write_all(replies, out);
      out.clear();
    }
    if (next()) {  // the READ: a DATA answer that promises 65536 bytes and brings 100
      Fields f{std::string_view(packet).substr(1)};
      put_u32(out, 65536 + 9);
      out.push_back(103);
      put_u32(out, f.u32());
      put_u32(out, 65536);
      out.append(100, 'x');
    }
    write_all(replies, out);
    ::close(replies);
    ::close(requests);
  });
  auto client = SftpClient::start(pair[0], pipe_fds[0]);
  ASSERT_TRUE(client);
  std::stop_source stop;
  auto read = std::async(std::launch::async, [&] { return (*client)->read("h", 0, 65536, stop.get_token()); });
  const bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!answered) stop.request_stop();
  server.join();
  ASSERT_TRUE(answered);
  auto got = read.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, SftpError::Kind::transport);
  auto later = (*client)->read("h", 0, 65536, {});
  EXPECT_FALSE(later);
}

// A server that keeps answering a folder listing with more names cannot fill the memory: a listing ends
// with an error past a million entries or past the bytes it may keep, the folder's handle is closed, and
// the session goes on.
TEST(SftpPipeline, AListingStopsAtItsEntryAndByteLimits) {
  struct Case {
    std::string path;
    ReorderingServer::Folder folder;
    std::optional<std::size_t> listed;  // entries listed, or absent when the listing is refused
  };
  const std::vector<Case> cases = {
      {"/million", {1'000'000, 1}, 1'000'000},
      {"/one-more", {1'000'001, 1}, std::nullopt},
      {"/long-names", {70'000, 4000}, std::nullopt},
      {"/small", {2500, 200}, 2500},
  };
  const std::string data = random_bytes(1000, 5);
  ReorderingServer server({{"/kept", {data, {}}}});
  for (const auto& c : cases) server.add_folder(c.path, c.folder);
  auto fs = server.connect();
  for (const auto& c : cases) {
    auto listed = fs->list_dir(c.path, {});
    if (c.listed) {
      ASSERT_TRUE(listed) << c.path << ": " << listed.error().message;
      EXPECT_EQ(listed->size(), *c.listed) << c.path;
    } else {
      ASSERT_FALSE(listed) << c.path << " listed " << listed->size();
      EXPECT_EQ(listed.error().message, "cannot read fake:" + c.path + ": folder listing is too large");
    }
    EXPECT_FALSE(server.handle_open(c.path)) << c.path;
  }
  auto [got, error] = read_through(*fs, "/kept");
  EXPECT_FALSE(error) << *error;
  EXPECT_TRUE(got == data);
}

// A listing stopped while the server holds back its answers ends at once: the close of its handle does
// not wait for them. Once the server reads again, the session is still in step.
TEST(SftpPipeline, AListingStoppedWhileTheServerAnswersNothingEndsAtOnce) {
  ReorderingServer server({});
  server.add_folder("/held", {3000, 1, true});
  server.add_folder("/few", {3, 1});
  auto fs = server.connect();
  std::stop_source stop;
  auto listing = std::async(std::launch::async, [&] { return fs->list_dir("/held", stop.get_token()); });
  ASSERT_TRUE(testing::eventually([&] { return server.stalled(); }, std::chrono::seconds(60)));
  stop.request_stop();
  const bool ended = listing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  server.stall(false);  // lets a listing that still waits go on
  ASSERT_TRUE(ended) << "the stopped listing waited for the server";
  auto result = listing.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled()) << result.error().message;
  auto few = fs->list_dir("/few", {});
  ASSERT_TRUE(few) << few.error().message;
  EXPECT_EQ(few->size(), 3u);
  EXPECT_TRUE(testing::eventually([&] { return !server.handle_open("/held"); }, std::chrono::seconds(60)));
}

// Uploads to a server that stopped reading return at once when cancelled, whether they wait for answers
// or for room on the full stream; once the server reads again the session is still in step.
TEST(SftpPipeline, UploadsToAStalledServerStopPromptlyAndLeaveTheStreamWhole) {
  const std::string data = random_bytes(6 * 1024 * 1024, 4);
  ReorderingServer server({{"/kept", {data, {}}}});
  auto fs = server.connect();
  std::vector<std::shared_ptr<vfs::Writer>> writers;
  for (std::string path : {"/one", "/two", "/three"}) {
    auto writer = fs->get_writer(path, {});
    ASSERT_TRUE(writer) << writer.error().message;
    writers.emplace_back(std::move(*writer));
  }
  server.stall(true);
  std::stop_source stop;
  std::vector<std::future<Result<void>>> uploads;
  for (auto& w : writers) {
    uploads.push_back(std::async(std::launch::async, [&, w]() -> Result<void> {
      for (std::size_t at = 0; at < data.size(); at += 65536) {
        std::string_view piece = std::string_view(data).substr(at, 65536);
        TRY(w->write(std::as_bytes(std::span(piece.data(), piece.size())), stop.get_token()));
      }
      return w->shutdown(stop.get_token());
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop.request_stop();
  for (auto& upload : uploads) {
    ASSERT_EQ(upload.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto result = upload.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_cancelled()) << result.error().message;
  }
  writers.clear();  // their handles are closed without waiting
  server.stall(false);
  auto [got, error] = read_through(*fs, "/kept");
  EXPECT_FALSE(error) << *error;
  EXPECT_TRUE(got == data);
}

// An upload keeps at most 32 WRITEs unanswered: against a server that holds its answers back it sends
// 32 and waits, answers to 8 of them let 8 more go, and a connection lost while it waits fails it at
// once instead of leaving it waiting for answers that will never come.
TEST(SftpPipeline, AnUploadKeepsItsWindowAndFailsWhenTheConnectionIsLostWhileItWaits) {
  int pair[2], pipe_fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const int requests = pair[1];
  std::atomic<int> replies = pipe_fds[1];
  std::mutex mu;
  std::vector<std::uint32_t> unanswered;  // ids of the WRITEs received and not answered
  std::size_t writes = 0;
  std::thread server([&] {
    char head[4];
    std::string packet;
    for (;;) {
      if (!read_all(requests, head, 4)) return;
      packet.assign(Fields{std::string_view(head, 4)}.u32(), '\0');
      if (!read_all(requests, packet.data(), packet.size())) return;
      std::string out;
      if (packet[0] == 1) {  // INIT
        put_u32(out, 5);
        out.push_back(2);
        put_u32(out, 3);
      } else {
        const std::uint32_t id = Fields{std::string_view(packet).substr(1)}.u32();
        if (packet[0] == 6) {  // WRITE: held back
          std::lock_guard lock(mu);
          unanswered.push_back(id);
          ++writes;
          continue;
        }
        std::string rest;  // OPEN: the handle "h"; anything else: OK
        if (packet[0] == 3) put_str(rest, "h");
        if (packet[0] != 3) {
          put_u32(rest, kFxOk);
          put_str(rest, "");
          put_str(rest, "");
        }
        put_u32(out, static_cast<std::uint32_t>(rest.size() + 5));
        out.push_back(static_cast<char>(packet[0] == 3 ? 102 : 101));
        put_u32(out, id);
        out += rest;
      }
      std::lock_guard lock(mu);
      if (replies >= 0) write_all(replies, out);
    }
  });
  auto answer = [&](std::size_t n) {
    std::lock_guard lock(mu);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      std::string rest;
      put_u32(rest, kFxOk);
      put_str(rest, "");
      put_str(rest, "");
      put_u32(out, static_cast<std::uint32_t>(rest.size() + 5));
      out.push_back(101);
      put_u32(out, unanswered.front());
      out += rest;
      unanswered.erase(unanswered.begin());
    }
    write_all(replies, out);
  };
  auto received = [&] {
    std::lock_guard lock(mu);
    return writes;
  };
  auto settles_at = [&](std::size_t n) {
    for (int i = 0; i < 2000 && received() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time to send more than it may
    return received();
  };

  auto client = SftpClient::start(pair[0], pipe_fds[0]);
  ASSERT_TRUE(client);
  auto fs =
      std::make_shared<RemoteSSHFS>("fake", *client, nullptr, "/", std::make_shared<std::atomic<bool>>(true), "fake");
  auto writer = fs->get_writer("/up", {});
  ASSERT_TRUE(writer) << writer.error().message;
  std::stop_source stop;
  auto upload = std::async(std::launch::async, [&]() -> Result<void> {
    const std::string block(65536, 'u');
    for (int i = 0; i < 128; ++i)
      TRY((*writer)->write(std::as_bytes(std::span(block.data(), block.size())), stop.get_token()));
    return (*writer)->shutdown(stop.get_token());
  });
  EXPECT_EQ(settles_at(32), 32u);
  answer(8);
  EXPECT_EQ(settles_at(40), 40u);
  {
    std::lock_guard lock(mu);
    ::close(replies.exchange(-1));
  }
  const bool ended = upload.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!ended) stop.request_stop();
  ::shutdown(requests, SHUT_RDWR);
  server.join();
  ::close(requests);
  ASSERT_TRUE(ended);
  auto result = upload.get();
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().is_cancelled());
  EXPECT_EQ(result.error().message,
            "Connection to fake lost (the connection was closed). Open the location again to reconnect.");
}

TEST(SftpPipeline, WritesAnsweredOutOfOrderLandInPlaceAndAFailedOneFailsTheUpload) {
  ReorderingServer server({{"/old", {"kept", {}}}}, {{"/full", 1024 * 1024}});
  auto fs = server.connect();
  const std::string data = random_bytes(3 * 1024 * 1024 + 5, 9);
  // Pieces of odd sizes: some fill part of a block, some hold more than one.
  auto write_in_pieces = [&](vfs::Writer& writer) -> Result<void> {
    for (std::size_t at = 0; at < data.size(); at += 100003) {
      std::string_view piece = std::string_view(data).substr(at, 100003);
      TRY(writer.write(std::as_bytes(std::span(piece.data(), piece.size())), {}));
    }
    return writer.shutdown({});
  };

  auto writer = fs->get_writer("/new", {});
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE(write_in_pieces(**writer));
  EXPECT_FALSE(server.handle_open("/new"));  // the server answered the close before shutdown returned
  EXPECT_TRUE(server.contents("/new") == data);

  // A write refused in the middle fails the upload, and every later call says so again.
  auto full = fs->get_writer("/full", {});
  ASSERT_TRUE(full);
  auto wrote = write_in_pieces(**full);
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().message, "cannot write fake:/full: No space left on device");
  auto again = (*full)->shutdown({});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, wrote.error().message);

  // A writer never opens an existing name.
  EXPECT_FALSE(fs->get_writer("/old", {}));
  EXPECT_EQ(server.contents("/old"), "kept");
}

// A server that starts the session and then reads every request and answers none, as one stuck on a
// request does.
class SilentServer {
 public:
  SilentServer() {
    int pair[2], pipe_fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    requests_ = pair[1];
    replies_ = pipe_fds[1];
    thread_ = std::thread([this] {
      char head[4];
      if (!read_all(requests_, head, 4)) return;
      std::string init(Fields{std::string_view(head, 4)}.u32(), '\0');
      if (!read_all(requests_, init.data(), init.size())) return;
      std::string version;
      put_u32(version, 5);
      version.push_back(2);
      put_u32(version, 3);
      write_all(replies_, version);
      char dropped[4096];
      while (::read(requests_, dropped, sizeof dropped) > 0) {
      }
    });
    auto started = SftpClient::start(pair[0], pipe_fds[0]);
    EXPECT_TRUE(started);
    if (started) client = *started;
  }
  ~SilentServer() {
    client.reset();
    ::shutdown(requests_, SHUT_RDWR);
    thread_.join();
    ::close(requests_);
    ::close(replies_);
  }

  std::shared_ptr<SftpClient> client;

 private:
  int requests_ = -1, replies_ = -1;
  std::thread thread_;
};

TEST(SftpPipeline, AnOpenLeftUnansweredIsNamedOnlyWhileNothingAfterItChangesAnything) {
  struct Case {
    std::string name;
    std::vector<BatchRequest> sent;
    std::optional<std::string> named;
  };
  const Case cases[] = {
      {"an OPEN for reading", {SftpClient::open_request("/fifo", kOpenRead)}, "/fifo"},
      {"reads behind it",
       {SftpClient::open_request("/fifo", kOpenRead), SftpClient::lstat_request("/other"),
        SftpClient::close_request("h")},
       "/fifo"},
      {"a write behind it", {SftpClient::open_request("/fifo", kOpenRead), SftpClient::write_request("h", 0, "x")}, {}},
      {"a request before it", {SftpClient::lstat_request("/first"), SftpClient::open_request("/fifo", kOpenRead)}, {}},
      {"an OPEN for writing", {SftpClient::open_request("/fifo", kOpenWrite)}, {}},
  };
  for (const auto& c : cases) {
    for (const bool awaited : {true, false}) {
      SCOPED_TRACE(c.name + (awaited ? ", awaited" : ", no longer awaited"));
      SilentServer server;
      ASSERT_TRUE(server.client);
      auto sent = server.client->send_batch(c.sent);
      for (const auto& request : sent) ASSERT_TRUE(request);
      if (!awaited) sent.clear();  // the callers stopped waiting: the server may still be busy with them
      EXPECT_EQ(server.client->unanswered_open(), c.named);
      server.client->give_up("closed");
      EXPECT_EQ(server.client->unanswered_open(), std::nullopt);
    }
  }

  // A request awaited past the limit marks the session stuck; READs waiting as long (a window of them on
  // a slow line) do not.
  SilentServer reading, asking;
  ASSERT_TRUE(reading.client && asking.client);
  auto read = reading.client->send_read("h", 0, 65536);
  ASSERT_TRUE(read);
  auto stat = asking.client->send_stat("/slow");
  ASSERT_TRUE(stat);
  EXPECT_FALSE(asking.client->stuck().stop_requested());
  EXPECT_TRUE(testing::eventually([&] { return asking.client->stuck().stop_requested(); },
                                  kUnansweredLimit + std::chrono::seconds(20)));
  EXPECT_FALSE(reading.client->stuck().stop_requested());
}

}  // namespace
}  // namespace tovrel::ssh
