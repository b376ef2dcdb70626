#pragma once
// A test back end over a real one (usually LocalFS on a temporary folder): every call goes to the inner
// back end, while the test may refuse chosen renames, make `exists` ignore letter case (as on a
// case-insensitive file system, with `parent` taken from the path's text), make listings fail or answer
// other capabilities, count the renames and listings it saw, and act right after a listing or right
// before a removal or a free-name lookup (as another program writing meanwhile would).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "vfs/file_system.hpp"
#include "vfs/posix.hpp"

namespace tovrel::testing {

class WrappedFs : public vfs::FileSystem {
 public:
  explicit WrappedFs(vfs::FileSystemPtr inner) : inner_(std::move(inner)) {}

  // Asked before each rename with its number (the first rename is 1); an error refuses it.
  std::function<std::optional<Error>(const std::string& from, const std::string& to, int number)> refuse_rename;
  // Asked before each listing; an error makes it fail.
  std::function<std::optional<Error>(const std::string& folder)> refuse_listing;
  // Told the folder after each listing that went through, and the path before each removal.
  std::function<void(const std::string& folder)> after_listing;
  std::function<void(const std::string& path)> before_removal;
  // Answers `capabilities` in place of the inner back end when set.
  std::function<vfs::Capabilities(const std::string& path)> capabilities_of;
  // Told the folder and the name before each free-name lookup (the default lookup follows).
  std::function<void(const std::string& folder, const std::string& name)> before_free_name;
  // Told the path before each `meta`.
  std::function<void(const std::string& path)> before_meta;
  // `exists` finds an entry whose name differs from the asked one only in letter case.
  bool case_insensitive = false;

  std::atomic<int> renames{0};
  std::atomic<int> listings{0};

  // Every rename that went through, as "from -> to".
  std::vector<std::string> renamed() const {
    std::lock_guard lock(mu_);
    return renamed_;
  }

  vfs::Capabilities capabilities(const std::string& path) override {
    return capabilities_of ? capabilities_of(path) : inner_->capabilities(path);
  }
  Result<vfs::TrashReceipt> trash_recorded(const std::string& path, std::stop_token stop) override {
    return inner_->trash_recorded(path, stop);
  }
  std::pair<std::vector<vfs::TrashReceipt>, std::vector<Error>> trash_recorded_batch(
      const std::vector<std::string>& paths, std::stop_token stop) override {
    return inner_->trash_recorded_batch(paths, stop);
  }
  Result<void> restore_receipt(const vfs::TrashReceipt& receipt, std::stop_token stop) override {
    return inner_->restore_receipt(receipt, stop);
  }
  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) override {
    ++listings;
    if (refuse_listing)
      if (auto e = refuse_listing(path)) return fail(*e);
    auto listed = inner_->list_dir(path, stop);
    if (listed && after_listing) after_listing(path);
    return listed;
  }
  Result<std::vector<vfs::FileMeta>> scan_dir(const std::string& path, std::stop_token stop) override {
    return inner_->scan_dir(path, stop);
  }
  Result<std::string> home_dir(std::stop_token stop) override { return inner_->home_dir(stop); }
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token stop) override {
    // The inner back end may resolve the path, which fails for a name that exists only up to case.
    if (case_insensitive) return vfs::posix::parent(path);
    return inner_->parent(path, stop);
  }
  Result<std::string> canonicalize(const std::string& path, std::stop_token stop) override {
    return inner_->canonicalize(path, stop);
  }
  Result<std::string> join(const std::string& folder, const std::string& name) override {
    return inner_->join(folder, name);
  }
  Result<std::string> file_name(const std::string& path) override { return inner_->file_name(path); }
  std::string title(const std::string& path) override { return inner_->title(path); }
  std::vector<vfs::Crumb> crumbs(const std::string& path) override { return inner_->crumbs(path); }
  std::optional<std::string> entry_parent(const std::string& path) override { return inner_->entry_parent(path); }
  bool is_within(const std::string& path, const std::string& root) override { return inner_->is_within(path, root); }
  Result<std::string> free_name(const std::string& folder, const std::string& name, std::stop_token stop) override {
    if (before_free_name) before_free_name(folder, name);
    return vfs::free_name(*this, folder, name, std::move(stop));
  }
  bool exists(const std::string& path, std::stop_token stop) override {
    if (inner_->exists(path, stop)) return true;
    if (!case_insensitive) return false;
    auto folder = vfs::posix::parent(path);
    auto name = vfs::posix::file_name(path);
    if (!folder || !name) return false;
    auto listed = inner_->list_dir(*folder, stop);
    if (!listed) return false;
    for (const auto& e : *listed)
      if (text::to_lower(e.name) == text::to_lower(*name)) return true;
    return false;
  }
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) override {
    if (before_meta) before_meta(path);
    return inner_->meta(path, stop);
  }
  Result<std::optional<vfs::FileMeta>> entry(const std::string& path, std::stop_token stop) override {
    return inner_->entry(path, stop);
  }
  Result<void> create_dir(const std::string& path, std::stop_token stop) override {
    return inner_->create_dir(path, stop);
  }
  Result<void> create_private_dir(const std::string& path, std::stop_token stop) override {
    return inner_->create_private_dir(path, stop);
  }
  Result<void> create_file(const std::string& path, const std::optional<std::string>& template_path,
                           std::stop_token stop) override {
    return inner_->create_file(path, template_path, stop);
  }
  Result<void> delete_item(const std::string& path, bool recursive, std::stop_token stop) override {
    if (before_removal) before_removal(path);
    return inner_->delete_item(path, recursive, stop);
  }
  Result<void> remove_empty_folder(const std::string& path, std::stop_token stop) override {
    if (before_removal) before_removal(path);
    return inner_->remove_empty_folder(path, stop);
  }
  Result<void> rename(const std::string& from, const std::string& to, std::stop_token stop) override {
    int number = ++renames;
    if (refuse_rename)
      if (auto e = refuse_rename(from, to, number)) return fail(*e);
    auto r = inner_->rename(from, to, stop);
    if (r) {
      std::lock_guard lock(mu_);
      renamed_.push_back(from + " -> " + to);
    }
    return r;
  }
  // Counted, refused and recorded as `rename` is.
  Result<void> rename_listed(const vfs::FileMeta& listed, const std::string& to, std::stop_token stop) override {
    int number = ++renames;
    if (refuse_rename)
      if (auto e = refuse_rename(listed.path, to, number)) return fail(*e);
    auto r = inner_->rename_listed(listed, to, stop);
    if (r) {
      std::lock_guard lock(mu_);
      renamed_.push_back(listed.path + " -> " + to);
    }
    return r;
  }
  Result<void> copy_file(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override {
    return inner_->copy_file(from, to, progress, stop);
  }
  Result<void> move_item(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>& progress,
                         std::stop_token stop) override {
    return inner_->move_item(from, to, progress, stop);
  }
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token stop) override {
    return inner_->get_reader(path, stop);
  }
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string& path, std::stop_token stop) override {
    return inner_->get_writer(path, stop);
  }
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override {
    return inner_->get_file_size(path, stop);
  }
  Result<void> trash(const std::vector<std::string>& paths, std::stop_token stop) override {
    return inner_->trash(paths, stop);
  }
  std::vector<vfs::Place> places(std::stop_token stop) override { return inner_->places(stop); }

 private:
  vfs::FileSystemPtr inner_;
  mutable std::mutex mu_;
  std::vector<std::string> renamed_;
};

}  // namespace tovrel::testing
