#pragma once
// A router stand-in for the state tests: a file system without entries that keeps the default title and
// crumbs of "/"-separated paths and gives archive-like locations (ending in ".zip") only the preview flag.
#include <string>
#include <vector>

#include "router/vfs_router.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::testing {

class FakeRouter : public vfs::FileSystem {
 public:
  vfs::Capabilities capabilities(const std::string& path) override {
    if (!path.ends_with(".zip")) return {};
    return vfs::Capabilities{false, false, false, false, false, false, true, false, false, false};
  }

  Result<std::vector<vfs::FileMeta>> list_dir(const std::string&, std::stop_token) override { return none(); }
  Result<std::string> home_dir(std::stop_token) override { return none(); }
  Result<std::optional<std::string>> parent(const std::string&, std::stop_token) override { return none(); }
  Result<std::string> canonicalize(const std::string&, std::stop_token) override { return none(); }
  Result<vfs::FileMeta> meta(const std::string&, std::stop_token) override { return none(); }
  Result<void> create_dir(const std::string&, std::stop_token) override { return none(); }
  Result<void> create_file(const std::string&, const std::optional<std::string>&, std::stop_token) override {
    return none();
  }
  Result<void> delete_item(const std::string&, bool, std::stop_token) override { return none(); }
  Result<void> rename(const std::string&, const std::string&, std::stop_token) override { return none(); }
  Result<void> copy_file(const std::string&, const std::string&, const std::shared_ptr<vfs::Progress>&,
                         std::stop_token) override {
    return none();
  }
  Result<void> move_item(const std::string&, const std::string&, const std::shared_ptr<vfs::Progress>&,
                         std::stop_token) override {
    return none();
  }
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string&, std::stop_token) override { return none(); }
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string&, std::stop_token) override { return none(); }
  Result<std::uint64_t> get_file_size(const std::string&, std::stop_token) override { return none(); }
  std::vector<vfs::Place> places(std::stop_token) override { return {}; }

 private:
  // The state never reaches the file system; any call here is a fault of the test.
  static std::unexpected<Error> none() { return fail(Error("the state tests reach no file system")); }
};

// The location router over the stand-in as its local back end, as the backend state holds it.
inline std::shared_ptr<router::VfsRouter> fake_router() {
  router::Services services;
  services.local = std::make_shared<FakeRouter>();
  return std::make_shared<router::VfsRouter>(std::move(services));
}

}  // namespace tovrel::testing
