#include "vfs/progress.hpp"

#include "core/stop.hpp"

namespace tovrel::vfs {

using namespace std::chrono_literals;

std::string Progress::current() const {
  std::lock_guard lock(current_mu_);
  return current_;
}

void Progress::set_current(std::string text) {
  std::lock_guard lock(current_mu_);
  current_ = std::move(text);
}

std::vector<std::string> Progress::source_locations() const {
  std::lock_guard lock(sources_mu_);
  return source_locations_;
}

void Progress::set_source_locations(std::vector<std::string> locations) {
  std::lock_guard lock(sources_mu_);
  source_locations_ = std::move(locations);
}

std::optional<std::string> Progress::destination() const {
  std::lock_guard lock(destination_mu_);
  return destination_;
}

void Progress::set_destination(std::optional<std::string> location) {
  std::lock_guard lock(destination_mu_);
  destination_ = std::move(location);
}

Result<void> Progress::checkpoint(std::stop_token stop) const {
  while (paused.load() && !cancelled.load()) {
    if (!core::sleep_for(50ms, stop)) return fail(Error::cancelled());
  }
  if (cancelled.load() || stop.stop_requested()) return fail(Error::cancelled());
  return {};
}

struct Progress::Forwarder::State {
  std::vector<std::shared_ptr<TransferControl>> controls;
  std::stop_source stop;
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;

  void copy(const Progress& p) {
    bool paused = p.paused.load();
    bool cancelled = p.cancelled.load();
    for (auto& c : controls) {
      c->paused.store(paused);
      c->cancelled.store(cancelled);
    }
  }
};

Progress::Forwarder::Forwarder(const Progress& progress,
                               std::vector<std::shared_ptr<TransferControl>> controls)
    : state_(std::make_shared<State>()) {
  state_->controls = std::move(controls);
  state_->copy(progress);
  core::spawn([state = state_, &progress] {
    auto token = state->stop.get_token();
    while (core::sleep_for(20ms, token)) state->copy(progress);
    std::lock_guard lock(state->mu);
    state->finished = true;
    state->cv.notify_all();
  });
}

Progress::Forwarder::~Forwarder() {
  state_->stop.request_stop();
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->finished; });
}

}  // namespace tovrel::vfs
