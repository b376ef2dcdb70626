#include "state/operation.hpp"

#include "state/backend.hpp"

namespace tovrel::state {

Operation::Operation(Operation&& o) noexcept
    : id_(std::move(o.id_)), backend_(o.backend_), progress_(std::move(o.progress_)) {
  o.backend_ = nullptr;
}

Operation& Operation::operator=(Operation&& o) noexcept {
  if (this != &o) {
    release();
    id_ = std::move(o.id_);
    backend_ = o.backend_;
    progress_ = std::move(o.progress_);
    o.backend_ = nullptr;
  }
  return *this;
}

void Operation::release() {
  if (!backend_) return;
  // Cancelled before it leaves the registry, so a cancel arriving in between finds it cancelled.
  progress_->cancel();
  backend_->unregister(id_, progress_.get());
  backend_ = nullptr;
}

}  // namespace tovrel::state
