#include "operations/registry.hpp"

#include "operations/home.hpp"

namespace tovrel::operations {

Operation::Operation(Operation&& o) noexcept
    : id_(std::move(o.id_)), home_(o.home_), progress_(std::move(o.progress_)) {
  o.home_ = nullptr;
}

Operation& Operation::operator=(Operation&& o) noexcept {
  if (this != &o) {
    release();
    id_ = std::move(o.id_);
    home_ = o.home_;
    progress_ = std::move(o.progress_);
    o.home_ = nullptr;
  }
  return *this;
}

void Operation::release() {
  if (!home_) return;
  // Cancelled before it leaves the registry, so a cancel arriving in between finds it cancelled.
  progress_->cancel();
  home_->unregister(id_, progress_.get());
  home_ = nullptr;
}

}  // namespace tovrel::operations
