#pragma once
// A router over test back ends: an in-memory local disk (or the real one), archives opened in memory
// and remote sessions the test puts into the pools.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "memory_fs.hpp"
#include "router/vfs_router.hpp"

namespace tovrel::testing {

class RouterTest : public ::testing::Test {
 protected:
  // Services over the in-memory local back end, with an archive opener that counts its opens.
  router::Services services(vfs::FileSystemPtr local_backend = nullptr) {
    router::Services s;
    s.local = local_backend ? local_backend : local;
    s.open_archive = [this](const std::string& path) -> Result<vfs::FileSystemPtr> {
      std::lock_guard lock(archives_mu);
      ++opens[path];
      auto fs = std::make_shared<MemoryFs<>>();
      fs->add_dir("/docs/x");
      fs->add_file("/docs/readme.txt");
      return vfs::FileSystemPtr(fs);
    };
    s.host_name = [] { return std::optional<std::string>("this-box"); };
    return s;
  }
  void build(router::Services s) { router = std::make_shared<router::VfsRouter>(std::move(s)); }
  void SetUp() override { build(services()); }

  std::shared_ptr<TestSsh> add_ssh(const std::string& host) {
    auto s = std::make_shared<TestSsh>();
    s->home = "/home/" + host;
    router->pools.ssh.insert(host, s);
    return s;
  }

  int open_count(const std::string& path) {
    std::lock_guard lock(archives_mu);
    return opens[path];
  }

  std::shared_ptr<MemoryFs<>> local = std::make_shared<MemoryFs<>>();
  std::shared_ptr<router::VfsRouter> router;
  std::mutex archives_mu;
  std::map<std::string, int> opens;
};

}  // namespace tovrel::testing
