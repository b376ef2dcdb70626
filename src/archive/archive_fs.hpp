#pragma once
// One archive file on this computer presented as a read-only folder tree. Every answer comes from the
// archive's index, built on first use and built again when the file's size or modification time
// changes; member bytes are read from the archive on demand.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/format.hpp"
#include "archive/index.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::archive {

inline constexpr const char* kReadOnly = "Archives can be browsed but not changed";

class ArchiveFS final : public vfs::FileSystem {
 public:
  // The back end of the archive at a local path; its format comes from the name (ZIP when none).
  explicit ArchiveFS(std::string archive);
  static Result<vfs::FileSystemPtr> open(const std::string& archive);

  // "<archive>: <inner>: <detail>".
  static std::string describe(const std::string& archive, const std::string& inner, const std::string& detail);
  // The current index, built when missing or outdated; "cannot read <archive>: <reason>".
  Result<std::shared_ptr<const Index>> index(std::stop_token stop = {});

  vfs::Capabilities capabilities(const std::string& path) override;
  std::string unsupported() override { return kReadOnly; }
  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token stop) override;
  Result<std::string> home_dir(std::stop_token) override { return std::string("/"); }
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token stop) override;
  Result<std::string> canonicalize(const std::string& path, std::stop_token stop) override;
  bool exists(const std::string& path, std::stop_token stop) override;
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token stop) override;
  Result<vfs::EntryStat> stat(const std::string& path, std::stop_token stop) override;
  vfs::TreeSize tree_size(const std::string& path, std::stop_token stop) override;
  Result<void> create_dir(const std::string&, std::stop_token) override { return fail(Error(kReadOnly)); }
  Result<void> create_file(const std::string&, const std::optional<std::string>&, std::stop_token) override {
    return fail(Error(kReadOnly));
  }
  Result<void> delete_item(const std::string&, bool, std::stop_token) override { return fail(Error(kReadOnly)); }
  Result<void> rename(const std::string&, const std::string&, std::stop_token) override {
    return fail(Error(kReadOnly));
  }
  Result<void> copy_file(const std::string&, const std::string&, const std::shared_ptr<vfs::Progress>&,
                         std::stop_token) override {
    return fail(Error(kReadOnly));
  }
  Result<void> move_item(const std::string&, const std::string&, const std::shared_ptr<vfs::Progress>&,
                         std::stop_token) override {
    return fail(Error(kReadOnly));
  }
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token stop) override;
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string&, std::stop_token) override {
    return fail(Error(kReadOnly));
  }
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override;
  Result<std::string> read_link(const std::string& path, std::stop_token stop) override;
  std::vector<vfs::Place> places(std::stop_token) override { return {}; }

 private:
  Result<std::pair<std::shared_ptr<const Index>, const Node*>> look_up(const std::string& path, std::stop_token stop);
  Error described(const std::string& inner, const std::string& detail) const {
    return Error(describe(archive_, inner, detail));
  }

  std::string archive_;
  Format format_;
  std::mutex mu_;  // held while the index is checked or built: one build per archive at a time
  std::shared_ptr<const Index> latest_;
};

// Whether a member `offset` bytes into decoded data can be read here (at most 256 MiB in).
Result<void> reachable(std::uint64_t offset);

}  // namespace tovrel::archive
