/*
 * Keeps one process-wide stamper behind a mutex. Readers get a shared pointer, so a later install
 * can replace the stamper without destroying one that a caller still holds.
 */
#include "vfs/move_stamp.hpp"

#include <mutex>

namespace tovrel::vfs {

namespace {

std::mutex stamper_mu;

// Made at its first use (guarded by stamper_mu).
std::shared_ptr<const MoveStamper>& stamper() {
  static std::shared_ptr<const MoveStamper> installed;
  return installed;
}

}  // namespace

void install_move_stamper(MoveStamper s) {
  auto installed = std::make_shared<const MoveStamper>(std::move(s));
  std::lock_guard lock(stamper_mu);
  stamper() = std::move(installed);
}

std::shared_ptr<const MoveStamper> move_stamper() {
  std::lock_guard lock(stamper_mu);
  return stamper();
}

}  // namespace tovrel::vfs
