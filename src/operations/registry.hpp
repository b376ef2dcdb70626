#pragma once
// The registration of a running operation under the id the web view chose for it, so that the
// cancel and pause commands can reach its progress.
#include <memory>
#include <string>
#include <string_view>

#include "vfs/progress.hpp"

namespace tovrel::operations {

class Home;

// Most operations registered at once.
inline constexpr std::size_t kMaxOperations = 32;
// The refusal of an operation id that is empty.
inline constexpr std::string_view kEmptyOperationId = "operation id cannot be empty";

// The guard of one registration. Releasing it (or destroying it) cancels the progress, so work still
// holding the progress stops at its next pause point, and then unregisters the id. Movable, not
// copyable; released exactly once.
class Operation {
 public:
  Operation(Operation&& o) noexcept;
  Operation& operator=(Operation&& o) noexcept;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  ~Operation() { release(); }

  const std::string& id() const { return id_; }
  const std::shared_ptr<vfs::Progress>& progress() const { return progress_; }

  void release();

 private:
  friend class Home;
  Operation(std::string id, Home& home, std::shared_ptr<vfs::Progress> progress)
      : id_(std::move(id)), home_(&home), progress_(std::move(progress)) {}

  std::string id_;
  Home* home_ = nullptr;  // the home lives as long as the process
  std::shared_ptr<vfs::Progress> progress_;
};

}  // namespace tovrel::operations
