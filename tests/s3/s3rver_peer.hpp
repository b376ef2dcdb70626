#pragma once
// The S3 test server (tests/peers/s3rver.sh: s3rver on a loopback port it picks, its data in a folder of
// its own) with the buckets a test names, and curl with its own request signing as the independent
// client that puts objects there.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/piped_child.hpp"
#include "support/shell.hpp"

namespace tovrel::testing {

class S3rverPeer {
 public:
  // The one account s3rver knows.
  static constexpr const char* kAccessKey = "S3RVER";
  static constexpr const char* kSecretKey = "S3RVER";

  std::filesystem::path folder;
  std::uint16_t port = 0;

  S3rverPeer(std::filesystem::path data, const std::vector<std::string>& buckets) : folder(std::move(data)) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::vector<std::string> argv = {std::string(TOVREL_PEERS_DIR) + "/s3rver.sh", folder.string()};
    argv.insert(argv.end(), buckets.begin(), buckets.end());
    auto started = platform::PipedChild::start(argv);
    if (!started) throw std::runtime_error("cannot start s3rver: " + started.error().message);
    server_ = std::move(*started);
    server_.close_input();
    // The first start installs the server's packages, which takes a while.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    std::string said;
    const std::string ready = "S3rver listening on 127.0.0.1:";
    while (said.find('\n', said.find(ready)) == std::string::npos || said.find(ready) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{server_.output(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        throw std::runtime_error("s3rver did not start: " + said);
      char buf[1024];
      ssize_t n = ::read(server_.output(), buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("s3rver ended: " + said);
      said.append(buf, static_cast<std::size_t>(n));
    }
    port = static_cast<std::uint16_t>(std::stoi(said.substr(said.find(ready) + ready.size())));
  }

  ~S3rverPeer() {
    server_.kill();
    (void)server_.wait();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

  // Sends a request with curl, signed by curl; `target` is the path (and query) after the endpoint, as
  // it is sent. Answers the HTTP status.
  int curl(const std::string& method, const std::string& target, const std::string& body = "") const {
    std::string hash = capture("printf %s " + quoted(body) + " | sha256sum").substr(0, 64);
    std::string command =
        "curl -s -o /dev/null -w '%{http_code}' --max-time 20 --aws-sigv4 aws:amz:us-east-1:s3 "
        "--user S3RVER:S3RVER -H 'x-amz-content-sha256: " +
        hash + "' -X " + method;
    if (method == "PUT") command += " -H 'Content-Type:' --data-binary " + quoted(body);
    return std::atoi(capture(command + " " + quoted(endpoint() + target)).c_str());
  }

  // The content of an object by a GET signed by curl, or "HTTP <status>" when the answer is not 200.
  std::string content(const std::string& target) const {
    std::string command =
        "curl -s -w '\\n%{http_code}' --max-time 20 --aws-sigv4 aws:amz:us-east-1:s3 --user S3RVER:S3RVER "
        "-H 'x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855' " +
        quoted(endpoint() + target);
    std::string said = capture(command);
    std::size_t cut = said.rfind('\n');
    std::string status = said.substr(cut + 1);
    if (status != "200") return "HTTP " + status;
    return said.substr(0, cut);
  }

 private:
  platform::PipedChild server_;
};

}  // namespace tovrel::testing
