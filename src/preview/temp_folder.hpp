#pragma once
// A fresh private folder in the system's temporary folder, removed with its content when the holder goes.
#include <filesystem>
#include <memory>

#include "core/result.hpp"

namespace tovrel::preview {

class TempFolder {
 public:
  static Result<TempFolder> make();
  TempFolder(TempFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFolder(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace tovrel::preview
