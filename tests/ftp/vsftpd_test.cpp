// The FTP session against a real vsftpd on the loopback interface, plain and with explicit and implicit
// TLS, with listings cross-checked by find and curl.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_connector.hpp"
#include "ftp/protocol.hpp"
#include "support/env.hpp"
#include "support/shell.hpp"
#include "support/vsftpd.hpp"

namespace tovrel::ftp::protocol {
namespace {

namespace fs = std::filesystem;
using tovrel::testing::capture;
using tovrel::testing::EnvScope;
using tovrel::testing::LoopbackVsftpd;
using tovrel::testing::quoted;

fs::path made_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "tovrel-vsftpd-XXXXXX").string();
  return fs::path(::mkdtemp(tmpl.data()));
}

auth::Credentials login(int port, std::string security, std::string password = LoopbackVsftpd::kPassword) {
  return auth::Credentials{
      {"ftp:0", "127.0.0.1", static_cast<std::uint16_t>(port), LoopbackVsftpd::kUser, std::move(security), ""},
      std::move(password)};
}

// "name kind size" of each entry, sorted by name: kind d (folder), l (link) or f (file); folders size 0.
std::set<std::string> described(const std::vector<vfs::FileMeta>& entries) {
  std::set<std::string> out;
  for (const auto& e : entries)
    out.insert(e.name + " " + (e.is_dir ? "d" : e.is_symlink ? "l" : "f") + " " + std::to_string(e.size));
  return out;
}

// The same description of a local folder as find gives it.
std::set<std::string> found(const fs::path& folder) {
  std::istringstream lines(capture("find " + quoted(folder.string()) +
                                   " -mindepth 1 -maxdepth 1 -printf '%f %y %s\\n' | sed 's/ d [0-9]*$/ d 0/'"));
  std::set<std::string> out;
  for (std::string line; std::getline(lines, line);) out.insert(line);
  return out;
}

std::set<std::string> names_of(const std::vector<vfs::FileMeta>& entries) {
  std::set<std::string> out;
  for (const auto& e : entries) out.insert(e.name);
  return out;
}

// The names curl lists (NLST) in the server's folder `path`.
std::set<std::string> curl_names(const std::string& url, const std::string& options) {
  int status = 0;
  std::istringstream lines(capture("curl -sS --list-only " + options + " -u " +
                                       quoted(std::string(LoopbackVsftpd::kUser) + ":" + LoopbackVsftpd::kPassword) +
                                       " " + quoted(url),
                                   &status));
  EXPECT_EQ(status, 0) << "curl " << url;
  std::set<std::string> out;
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (line != "." && line != "..") out.insert(line);
  }
  return out;
}

class FtpPeer : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = made_temp_dir(); }

  // The served folder's files: names with spaces, a hidden file, a link, non-ASCII names, a folder.
  void fill(const fs::path& root) {
    std::ofstream(root / "a.txt") << "hello";
    std::ofstream(root / "space name.txt") << "12345678";
    std::ofstream(root / ".hidden") << "h";
    std::ofstream(root / "ünïcödé ✓.md") << "u";
    fs::create_directory(root / "sub");
    std::ofstream(root / "sub" / "inner.bin") << std::string(70000, 'x');
    fs::create_symlink("a.txt", root / "link");
  }

  fs::path dir_;
};

TEST_F(FtpPeer, PlainSessionListsWhatFindAndCurlSee) {
  LoopbackVsftpd server(dir_, LoopbackVsftpd::Form::plain);
  fill(server.root);
  auto network = Network::create();
  ASSERT_TRUE(network) << network.error().message;
  auto session = Session::open(login(server.port, "plain"), *network, std::nullopt);
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->home(), server.root.string());
  EXPECT_FALSE(session->secure());

  const auto top = session->listing("/");
  ASSERT_TRUE(top) << top.error().message;
  EXPECT_EQ(described(*top), found(server.root));
  EXPECT_EQ(names_of(*top), curl_names("ftp://127.0.0.1:" + std::to_string(server.port) + "/", ""));
  EXPECT_EQ(top->front().name, "sub");  // folders first
  EXPECT_EQ(top->front().path.str(), "/sub");

  // The same session lists again, deeper and by a path in need of cleaning.
  const auto inner = session->listing("/x/../sub/.");
  ASSERT_TRUE(inner) << inner.error().message;
  EXPECT_EQ(described(*inner), found(server.root / "sub"));
  EXPECT_EQ(inner->front().path.str(), "/sub/inner.bin");

  EXPECT_EQ(session->listing("/missing").error().message,
            "FTP: open folder: not found, permission denied or name unavailable (550)");
}

TEST_F(FtpPeer, PlainSessionRefusals) {
  LoopbackVsftpd server(dir_, LoopbackVsftpd::Form::plain);
  auto network = Network::create();
  ASSERT_TRUE(network);
  EXPECT_EQ(Session::open(login(server.port, "plain", "wrong"), *network, std::nullopt).error().message,
            "FTP: sign in: authentication failed (530)");
  EXPECT_EQ(Session::open(login(server.port, "plain"), *network, "/nowhere").error().message,
            "FTP: open root folder: not found, permission denied or name unavailable (550)");
  // This server speaks no TLS.
  EXPECT_EQ(Session::open(login(server.port, "explicit"), *network, std::nullopt).error().message,
            "FTP: start TLS: authentication failed (530)");
}

TEST_F(FtpPeer, ExplicitTlsSecuresControlAndData) {
  LoopbackVsftpd server(dir_, LoopbackVsftpd::Form::explicit_tls);
  fill(server.root);
  const auto url = "ftp://127.0.0.1:" + std::to_string(server.port) + "/";
  const auto curl_tls = "--ssl-reqd --cacert " + quoted(server.certificate.string());
  {
    EnvScope trust("SSL_CERT_FILE", server.certificate.string());
    auto network = Network::create();
    ASSERT_TRUE(network) << network.error().message;
    auto session = Session::open(login(server.port, "explicit"), *network, std::nullopt);
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_TRUE(session->secure());
    // The server takes data connections only when they resume the control connection's TLS session.
    for (const char* folder : {"/", "/sub", "/"}) {
      const auto listed = session->listing(folder);
      ASSERT_TRUE(listed) << folder << ": " << listed.error().message;
      EXPECT_EQ(described(*listed), found(server.root / std::string(folder).substr(1))) << folder;
    }
    EXPECT_EQ(names_of(*session->listing("/")), curl_names(url, curl_tls));

    // The certificate names 127.0.0.1 only: reached as "localhost", the server is not believed.
    auto by_name = login(server.port, "explicit");
    by_name.connection.host = "localhost";
    EXPECT_EQ(Session::open(by_name, *network, std::nullopt).error().message,
              "FTP: TLS certificate or handshake failed: hostname mismatch");

    // A server that requires TLS refuses a plain sign-in.
    EXPECT_EQ(Session::open(login(server.port, "plain"), *network, std::nullopt).error().message,
              "FTP: sign in: authentication failed (530)");
  }
  // A certificate the system does not trust ends the handshake.
  const fs::path other = dir_ / "other.pem";
  LoopbackVsftpd::make_certificate(other, dir_ / "other.key", "127.0.0.1");
  EnvScope distrust("SSL_CERT_FILE", other.string());
  auto network = Network::create();
  ASSERT_TRUE(network);
  const auto refused = Session::open(login(server.port, "explicit"), *network, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "FTP: TLS certificate or handshake failed: self-signed certificate");
}

TEST_F(FtpPeer, ImplicitTlsSecuresControlAndData) {
  LoopbackVsftpd server(dir_, LoopbackVsftpd::Form::implicit_tls);
  fill(server.root);
  EnvScope trust("SSL_CERT_FILE", server.certificate.string());
  auto network = Network::create();
  ASSERT_TRUE(network);
  auto session = Session::open(login(server.port, "implicit"), *network, std::nullopt);
  ASSERT_TRUE(session) << session.error().message;
  const auto listed = session->listing("/sub");
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(described(*listed), found(server.root / "sub"));
  EXPECT_EQ(names_of(*listed), curl_names("ftps://127.0.0.1:" + std::to_string(server.port) + "/sub/",
                                          "--cacert " + quoted(server.certificate.string())));
  // Explicit TLS spoken to an implicit TLS port: the greeting never comes in plain text.
  const Limits quick{std::chrono::seconds(5), std::chrono::milliseconds(500)};
  EXPECT_FALSE(Session::open(login(server.port, "plain"), *network, std::nullopt, {}, quick));
}

// A loopback listener that takes connections (the kernel completes them) and never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  // Takes one connection and closes it at once.
  void hang_up_once() {
    const int peer = ::accept(fd_, nullptr, nullptr);
    if (peer >= 0) ::close(peer);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port = 0;

 private:
  int fd_ = -1;
};

TEST(FtpNetwork, UnreachableAndSilentServers) {
  auto network = Network::create();
  ASSERT_TRUE(network);
  int closed_port = 0;
  {
    SilentListener gone;  // a port that was free a moment ago and is closed again
    closed_port = gone.port;
  }
  EXPECT_EQ(Session::open(login(closed_port, "plain"), *network, std::nullopt).error().message,
            "FTP: connection failed: Connection refused (os error 111)");

  // Every wait has its limit: a server that never greets ends the open when the limit passes.
  SilentListener silent;
  const Limits quick{std::chrono::seconds(2), std::chrono::milliseconds(300)};
  for (const char* security : {"plain", "implicit"}) {
    const auto opened = Session::open(login(silent.port, security), *network, std::nullopt, {}, quick);
    EXPECT_EQ(opened.error().message,
              std::string(security) == "plain" ? "FTP: connection timed out" : "FTP: TLS handshake timed out");
  }
  // Stopping the operation ends the wait at once, whatever the limit.
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  const auto stopped = Session::open(login(silent.port, "plain"), *network, std::nullopt, stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_cancelled());

  EXPECT_EQ(Session::open(login(1, "plain"), *network, std::nullopt).error().message.substr(0, 24),
            "FTP: connection failed: ");
}

TEST(FtpNetwork, PeerThatHangsUpDuringTheHandshake) {
  auto network = Network::create();
  ASSERT_TRUE(network);
  SilentListener listener;
  std::jthread server([&] { listener.hang_up_once(); });
  // Whether the hello reached the peer before it hung up decides between the end of the stream and a
  // reset; both are handshake failures.
  const std::string message = Session::open(login(listener.port, "implicit"), *network, std::nullopt).error().message;
  EXPECT_TRUE(message == "FTP: TLS certificate or handshake failed: tls handshake eof" ||
              message == "FTP: TLS certificate or handshake failed: Connection reset by peer (os error 104)")
      << message;
}

TEST(FtpNetwork, TlsNamesAreCheckedBeforeAnyByteIsSent) {
  auto network = Network::create();
  ASSERT_TRUE(network);
  auto transcript = std::make_shared<scripted::Transcript>();
  for (const std::string host : {"bad host", "a..b", "-a.example", "", "x_.example/y"}) {
    auto stream = std::make_unique<scripted::ScriptedStream>(scripted::Script{}, transcript);
    EXPECT_EQ(
        (*network)->secure(std::move(stream), host, core::Deadline::after(std::chrono::seconds(5)), {}).error().message,
        "FTP: invalid TLS host name")
        << host;
  }
  EXPECT_TRUE(transcript->lines.empty());
}

}  // namespace
}  // namespace tovrel::ftp::protocol
