#pragma once
// A big generated tree shared by every test process of one build folder: made once, under a lock, and
// kept for later runs in a folder named by a digest of its files, so that a changed generator makes a
// new tree (the older ones of the same name are removed then). Tests only read it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrel::testing {

// One file of a generated tree: its path inside the tree and its contents.
struct TreeFile {
  std::string path;
  std::string data;
};

inline std::uint64_t tree_digest(const std::vector<TreeFile>& files) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  auto add = [&](const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;  // a separator no UTF-8 text holds
  };
  for (const auto& f : files) {
    add(f.path);
    add(std::to_string(f.data.size()));
    add(f.data);
  }
  return h;
}

// The folder holding `files` (folders made as their paths need), under the build folder's tmp/.
inline std::filesystem::path shared_tree(const std::string& name, const std::vector<TreeFile>& files) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(TOVREL_BUILD_DIR) / "tmp";
  fs::create_directories(base);
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(tree_digest(files)));
  const std::string stem = name + "-" + digest;
  const fs::path root = base / stem;
  const fs::path done = base / (stem + ".done");

  const fs::path lock_path = base / (name + ".lock");
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + lock_path.string());
  std::error_code ec;
  if (!fs::exists(done) || !fs::is_directory(root)) {
    for (const auto& e : fs::directory_iterator(base)) {
      const std::string n = e.path().filename().string();
      if (n.starts_with(name + "-") && n != stem) fs::remove_all(e.path(), ec);
    }
    fs::remove_all(root);
    fs::path made;
    for (const auto& f : files) {
      const fs::path p = root / f.path;
      if (p.parent_path() != made) {
        fs::create_directories(p.parent_path());
        made = p.parent_path();
      }
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) throw std::runtime_error("cannot write " + p.string());
      for (std::size_t at = 0; at < f.data.size();) {
        ssize_t n = ::write(fd, f.data.data() + at, f.data.size() - at);
        if (n <= 0) throw std::runtime_error("cannot write " + p.string());
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
    int marker = ::open(done.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (marker >= 0) ::close(marker);
  }
  ::close(lock);  // releases the lock
  return root;
}

}  // namespace tovrel::testing
