/*
 * Guards an operation's texts with one mutex each and passes cancel and pause on to the attached
 * transfer controls. controls_mu_ orders those commands against attaching, so a control either is
 * in the list when a command runs or picks up the resulting state as it is attached.
 */
#include "vfs/progress.hpp"

#include <utility>

#include <algorithm>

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

void Progress::leave_out(std::string sentence) {
  std::lock_guard lock(left_out_mu_);
  left_out_.push_back(std::move(sentence));
}

std::vector<std::string> Progress::take_left_out() {
  std::lock_guard lock(left_out_mu_);
  // Taking and emptying happen under one lock, so a sentence added meanwhile is neither lost nor
  // reported twice.
  return std::exchange(left_out_, {});
}

void Progress::cancel() {
  std::lock_guard lock(controls_mu_);
  // Stop callbacks run on this thread while controls_mu_ is held, so they must not attach or
  // detach controls here.
  stop_.request_stop();
  for (auto& c : controls_) c->stop.request_stop();
}

void Progress::set_paused(bool paused) {
  std::lock_guard lock(controls_mu_);
  if (paused) {
    gate_.pause();
  } else {
    gate_.resume();
  }
  for (auto& c : controls_) {
    if (paused)
      c->gate.pause();
    else
      c->gate.resume();
  }
}

Result<void> Progress::checkpoint(std::stop_token stop) const {
  bool go_on = false;
  if (stop.stop_possible()) {
    // The combined stop must outlive the wait, as its token is what ends a pause when either side
    // stops.
    core::EitherStop either(stop_token(), std::move(stop));
    go_on = gate_.wait_if_paused(either.token());
  } else {
    go_on = gate_.wait_if_paused(stop_token());
  }
  if (!go_on) return fail(Error::cancelled());
  return {};
}

Progress::Attached::Attached(Progress& progress, std::vector<std::shared_ptr<TransferControl>> controls)
    : progress_(progress), controls_(std::move(controls)) {
  std::lock_guard lock(progress_.controls_mu_);
  for (auto& c : controls_) {
    if (!c) continue;
    if (progress_.paused()) c->gate.pause();
    // Catches up with a cancel made before attaching, which did not see this control.
    if (progress_.cancelled()) c->stop.request_stop();
    progress_.controls_.push_back(c);
  }
}

Progress::Attached::~Attached() {
  std::lock_guard lock(progress_.controls_mu_);
  for (auto& c : controls_) {
    // Null controls were never added, so the search finds nothing for them.
    auto at = std::find(progress_.controls_.begin(), progress_.controls_.end(), c);
    if (at != progress_.controls_.end()) progress_.controls_.erase(at);
  }
}

}  // namespace tovrel::vfs
