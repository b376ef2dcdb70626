#pragma once
// A connector that stands in for the network in tests of the FTP session: each connection it makes is
// a scripted peer. A control peer sends its greeting, then answers each command line it receives with
// the reply its script gives for it (and records the line); a data peer sends its bytes and ends. What
// the session asked of the connector (connects, TLS handshakes) is recorded in `calls`.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ftp/protocol.hpp"

namespace tovrel::ftp::scripted {

using protocol::Connected;
using protocol::PeerAddress;
using protocol::StreamBox;

// One command line the peer expects (without CR LF) and the bytes it answers with.
struct Exchange {
  std::string command;
  std::string answer;
};

struct Script {
  std::string greeting;
  std::vector<Exchange> exchanges;
};

inline PeerAddress address(const std::string& ip, std::uint16_t port) {
  PeerAddress peer;
  if (ip.find(':') != std::string::npos) {
    auto& a = reinterpret_cast<sockaddr_in6&>(peer.address);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, ip.c_str(), &a.sin6_addr);
    peer.length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(peer.address);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    peer.length = sizeof a;
  }
  return peer;
}

// What a scripted peer has been sent, shared with the test after the stream is gone.
struct Transcript {
  std::mutex mu;
  std::vector<std::string> lines;  // every line received, with its line end
  std::vector<std::string> calls;  // "connect host port", "secure host"
  std::string faults;              // lines the script did not expect
};

// A peer that answers from a script; reads return at most `piece` bytes at a time.
class ScriptedStream : public protocol::Stream {
 public:
  ScriptedStream(Script script, std::shared_ptr<Transcript> transcript, std::size_t piece = 1 << 20)
      : pending_(std::move(script.greeting)),
        exchanges_(script.exchanges.begin(), script.exchanges.end()),
        transcript_(std::move(transcript)),
        piece_(piece) {}

  Result<std::size_t> read(std::span<std::byte> into, const core::Deadline&, std::stop_token) override {
    if (sent_ == pending_.size()) {
      if (!exchanges_.empty()) return fail(Error("script: the client waits for a reply to a command not sent"));
      return 0;
    }
    const std::size_t n = std::min({into.size(), pending_.size() - sent_, piece_});
    std::memcpy(into.data(), pending_.data() + sent_, n);
    sent_ += n;
    return n;
  }

  Result<std::size_t> write(std::span<const std::byte> bytes, const core::Deadline&, std::stop_token) override {
    written_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (auto lf = written_.find('\n'); lf != std::string::npos; lf = written_.find('\n')) {
      std::string line = written_.substr(0, lf + 1);
      written_.erase(0, lf + 1);
      std::lock_guard lock(transcript_->mu);
      transcript_->lines.push_back(line);
      std::string bare = line.substr(0, line.find_last_not_of("\r\n") + 1);
      if (exchanges_.empty() || exchanges_.front().command != bare) {
        transcript_->faults += "unexpected: " + bare + "\n";
        continue;
      }
      pending_ += exchanges_.front().answer;
      exchanges_.pop_front();
    }
    return bytes.size();
  }

  Result<void> flush(const core::Deadline&, std::stop_token) override { return {}; }
  Result<void> shutdown(const core::Deadline&, std::stop_token) override { return {}; }

 private:
  std::string pending_;
  std::size_t sent_ = 0;  // bytes of pending_ already read
  std::deque<Exchange> exchanges_;
  std::string written_;
  std::shared_ptr<Transcript> transcript_;
  std::size_t piece_;
};

// Hands out the scripted peers in order, one to each connect: a control script, then the data texts
// of its transfers, then the next control script, and so on. Connections reach `peer` (the data
// connections `data_peer` once it is set).
class FakeConnector : public protocol::Connector {
 public:
  FakeConnector(std::vector<Script> peers, PeerAddress peer)
      : peers_(peers.begin(), peers.end()), peer_(peer), data_peer_(peer) {}
  FakeConnector(Script control, std::vector<std::string> data, PeerAddress peer)
      : FakeConnector(with_data(std::move(control), std::move(data)), peer) {}

  // A data peer: its text, then the end of the stream.
  static Script data(std::string text) { return Script{std::move(text), {}}; }

  std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>();
  PeerAddress data_peer() const { return data_peer_; }
  void set_data_peer(PeerAddress peer) { data_peer_ = peer; }

  std::shared_ptr<protocol::Connector> fork() const override { return nullptr; }

  Result<Connected> connect(const std::string& host, std::uint16_t port, const core::Deadline&,
                            std::stop_token) override {
    std::lock_guard lock(mu_);
    record("connect " + host + " " + std::to_string(port));
    if (peers_.empty()) return fail(Error("FTP: connection failed: no peer left"));
    Script next = std::move(peers_.front());
    peers_.pop_front();
    const PeerAddress reached = used_++ == 0 ? peer_ : data_peer_;
    return Connected{std::make_unique<ScriptedStream>(std::move(next), transcript, 4000), reached};
  }
  std::size_t peers_left() const {
    std::lock_guard lock(mu_);
    return peers_.size();
  }

  Result<StreamBox> secure(StreamBox stream, const std::string& host, const core::Deadline&, std::stop_token) override {
    record("secure " + host);
    return stream;
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(transcript->mu);
    return transcript->calls;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(transcript->mu);
    return transcript->lines;
  }
  std::string faults() const {
    std::lock_guard lock(transcript->mu);
    return transcript->faults;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(transcript->mu);
    transcript->calls.push_back(std::move(call));
  }

  static std::vector<Script> with_data(Script control, std::vector<std::string> data) {
    std::vector<Script> peers{std::move(control)};
    for (auto& text : data) peers.push_back(FakeConnector::data(std::move(text)));
    return peers;
  }

  mutable std::mutex mu_;
  std::deque<Script> peers_;
  std::size_t used_ = 0;
  PeerAddress peer_;
  PeerAddress data_peer_;
};

}  // namespace tovrel::ftp::scripted
