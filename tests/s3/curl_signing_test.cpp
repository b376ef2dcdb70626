// The signatures of this client against those curl computes (its --aws-sigv4 option) for the same
// requests at the same moment: curl sends each request to a loopback listener that keeps what arrived.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "s3/auth.hpp"
#include "support/shell.hpp"

namespace tovrel::s3::auth {
namespace {

using tovrel::testing::capture;
using tovrel::testing::quoted;

// Accepts one connection on a loopback port, keeps the request head and answers 200 with no body.
class OneRequest {
 public:
  OneRequest() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      while (head_.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head_.append(buf, static_cast<std::size_t>(n));
      }
      const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(c, answer, sizeof answer - 1);
      ::close(c);
    });
  }
  ~OneRequest() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  // The request head, once the connection was served.
  std::string head() {
    thread_.join();
    return head_;
  }

  std::uint16_t port = 0;

 private:
  int fd_ = -1;
  std::string head_;
  std::thread thread_;
};

// The value of the first header of that name (any case) in a request head.
std::string field(const std::string& head, std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    std::size_t end = head.find("\r\n", at + 2);
    std::string line = head.substr(at + 2, end - at - 2);
    std::size_t colon = line.find(':');
    std::string n = line.substr(0, colon);
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (colon != std::string::npos && n == name) {
      std::size_t v = line.find_first_not_of(' ', colon + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
    at = end;
  }
  return "(none)";
}

TEST(S3SigningPeer, CurlSignsTheSameRequestsTheSame) {
  struct Case {
    std::string method;   // as curl is told to send it
    std::string target;   // path and query, the query in canonical order
    std::string headers;  // further curl -H options
    std::string body;
    std::string token;
  };
  const Case cases[] = {
      {"GET", "/bkt?encoding-type=url&list-type=2&max-keys=1000&prefix=a%20b%2Fc", "", "", ""},
      {"HEAD", "/bkt/dir/a%20b%C3%A9.txt", "", "", ""},
      {"PUT", "/bkt/new%2Bfile", "-H 'If-None-Match: *' -H 'Content-Type: text/plain'", "hello", ""},
      {"GET", "/bkt/k", "", "", "FQoGZXIvYXdzEBYaD/token+with=signs"},
      {"DELETE", "/bkt/a/b/", "-H 'x-amz-meta-note:  two   words '", "", ""},
  };
  const std::string timestamp = "20251231T235959Z";
  const auto at = std::chrono::sys_days{std::chrono::year{2025} / 12 / 31} + std::chrono::seconds(86399);
  Credentials account;
  account.connection.region = "eu-central-1";
  account.connection.access_key = "AKIDEXAMPLE";
  account.secret_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

  for (const auto& c : cases) {
    OneRequest listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + c.target;
    std::string payload_hash = std::string(kEmptyPayloadHash);
    if (!c.body.empty()) payload_hash = capture("printf %s " + quoted(c.body) + " | sha256sum").substr(0, 64);
    std::string command = "curl -s -o /dev/null --max-time 10 --aws-sigv4 aws:amz:eu-central-1:s3 --user " +
                          quoted(account.connection.access_key + ":" + account.secret_key) +
                          " -H 'x-amz-date: " + timestamp + "' -H 'x-amz-content-sha256: " + payload_hash + "' " +
                          c.headers;
    if (!c.token.empty()) command += " -H " + quoted("x-amz-security-token: " + c.token);
    if (c.method == "HEAD") {
      command += " -I";
    } else if (c.method == "PUT") {
      command += " -X PUT --data-binary " + quoted(c.body);
    } else if (c.method != "GET") {
      command += " -X " + c.method;
    }
    int status = -1;
    capture(command + " " + quoted(url), &status);
    ASSERT_EQ(status, 0) << command;
    const std::string head = listener.head();
    const std::string theirs = field(head, "authorization");
    ASSERT_TRUE(theirs.starts_with("AWS4-HMAC-SHA256 ")) << head;

    // The same request as this client would build it: the headers curl signed, apart from the ones the
    // signing step sets itself.
    std::string names = theirs.substr(theirs.find("SignedHeaders=") + 14);
    names = names.substr(0, names.find(','));
    Signable ours{c.method, url, {}};
    for (std::size_t s = 0; s <= names.size();) {
      std::size_t e = names.find(';', s);
      if (e == std::string::npos) e = names.size();
      std::string name = names.substr(s, e - s);
      if (name != "host" && name != "x-amz-date" && name != "x-amz-content-sha256" && name != "x-amz-security-token")
        ours.headers.emplace_back(name, field(head, name));
      s = e + 1;
    }
    Credentials with_token = account;
    with_token.session_token = c.token;
    ASSERT_TRUE(sign(ours, with_token, payload_hash, at));
    std::string mine;
    for (const auto& [n, v] : ours.headers)
      if (n == "authorization") mine = v;
    EXPECT_EQ(mine, theirs) << c.method << " " << c.target;
    EXPECT_EQ(ours.url, url);  // already canonical: sent as it stands
  }
}

}  // namespace
}  // namespace tovrel::s3::auth
