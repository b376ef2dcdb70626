#pragma once
// Test helper: a transport that records every request it is given and answers each from a function
// of the test, so that the Drive client's request frame, requests and uploads can be checked exactly
// (the address, headers and body of every try) without a server.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gdrive/api.hpp"
#include "remote/http.hpp"

namespace tovrel::testing {

struct Sent {
  std::string method;
  std::string url;
  std::vector<remote::HttpHeader> headers;
  std::string body;
  bool has_body = false;

  std::string header(std::string_view name) const {
    for (const auto& h : headers)
      if (remote::ascii_iequal(h.name, name)) return h.value;
    return "<none>";
  }
};

inline Result<remote::HttpResponse> reply(int status, std::string body = {},
                                          std::vector<remote::HttpHeader> headers = {}) {
  return remote::HttpResponse::of_text(status, std::move(headers), std::move(body));
}

// A 200 answer whose body is `pieces` pieces of 1 MiB of spaces; `read` counts the pieces handed out.
class SpacesBody final : public remote::ResponseBody {
 public:
  SpacesBody(int pieces, std::shared_ptr<int> read) : left_(pieces), read_(std::move(read)) {}
  Result<std::string> next(std::stop_token) override {
    if (left_ == 0) return std::string();
    --left_;
    ++*read_;
    return std::string(1 << 20, ' ');
  }

 private:
  int left_;
  std::shared_ptr<int> read_;
};
inline Result<remote::HttpResponse> spaces_reply(int pieces, std::shared_ptr<int> read) {
  return remote::HttpResponse(200, {}, std::make_unique<SpacesBody>(pieces, std::move(read)));
}

class ScriptedTransport final : public remote::Transport {
 public:
  std::function<Result<remote::HttpResponse>(const Sent&)> answer;

  Result<remote::HttpResponse> execute(remote::HttpRequest request, std::stop_token) override {
    Sent s{request.method, request.url, request.headers, {}, false};
    if (auto* bytes = std::get_if<std::string>(&request.body.data)) {
      s.body = *bytes;
      s.has_body = true;
    }
    {
      std::lock_guard lock(mu_);
      sent_.push_back(s);
    }
    return answer(s);
  }
  std::vector<Sent> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  // The requests whose address begins with `prefix`.
  std::vector<Sent> sent_to(std::string_view prefix) {
    std::vector<Sent> out;
    for (auto& s : sent())
      if (s.url.starts_with(prefix)) out.push_back(s);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Sent> sent_;
};

inline constexpr const char* kApi = "http://drive.test";
inline constexpr const char* kOauth = "http://oauth.test";

inline gdrive::api::Client scripted_client(std::shared_ptr<ScriptedTransport> transport) {
  return gdrive::api::Client{std::move(transport), gdrive::api::Endpoints{kApi, kOauth}};
}

// A token answer of the token endpoint.
inline Result<remote::HttpResponse> token_answer(const std::string& token, int expires_in = 3600) {
  return reply(200, R"({"access_token":")" + token + R"(","expires_in":)" + std::to_string(expires_in) + "}");
}

}  // namespace tovrel::testing
