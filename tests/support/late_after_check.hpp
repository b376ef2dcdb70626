#pragma once
// Test helper: the stamp of a move that finds its source unchanged and then runs `late`, as another
// client writing into the source between the move's last check and the removal of what it copied.
// Installed with `vfs::install_move_stamper(&LateAfterCheck::capture)`.
#include <functional>
#include <memory>
#include <string>

#include "vfs/move_stamp.hpp"

namespace tovrel::testing {

class LateAfterCheck final : public vfs::MoveStamp {
 public:
  static inline std::function<void()> late;
  static Result<std::unique_ptr<vfs::MoveStamp>> capture(vfs::FileSystem&, const std::string&, std::stop_token) {
    return std::unique_ptr<vfs::MoveStamp>(new LateAfterCheck());
  }
  Result<void> check(vfs::FileSystem&, const std::string&, std::stop_token) override {
    if (late) late();
    return {};
  }
};

}  // namespace tovrel::testing
