#pragma once
// Test helpers: a saved WebDAV server, and a transport that answers from a script and records what it
// was sent.
#include <deque>
#include <mutex>

#include "remote/http.hpp"
#include "webdav/webdav_fs.hpp"

namespace tovrel::testing {

// A saved server of that endpoint.
inline webdav::Credentials credentials_for(std::string endpoint, std::string user = "", std::string password = "") {
  return webdav::Credentials{webdav::Connection{"webdav:key", std::move(endpoint), std::move(user)},
                             std::move(password)};
}

struct ScriptedAnswer {
  int status = 200;
  std::vector<remote::HttpHeader> headers;
  std::string body;
  std::optional<std::string> failure;  // the transport's own failure instead of an answer
};

class FakeTransport final : public remote::Transport {
 public:
  explicit FakeTransport(std::deque<ScriptedAnswer> answers) : answers_(std::move(answers)) {}
  Result<remote::HttpResponse> execute(remote::HttpRequest request, std::stop_token) override {
    std::lock_guard lock(mu_);
    sent.push_back(request);
    if (answers_.empty()) return fail(Error("HTTP connection failed: nothing scripted"));
    ScriptedAnswer a = std::move(answers_.front());
    answers_.pop_front();
    if (a.failure) return fail(Error(*a.failure));
    auto response = remote::HttpResponse::of_text(a.status, std::move(a.headers), std::move(a.body));
    response.set_url(request.url);
    return response;
  }
  std::vector<remote::HttpRequest> sent;

 private:
  std::mutex mu_;
  std::deque<ScriptedAnswer> answers_;
};

}  // namespace tovrel::testing
