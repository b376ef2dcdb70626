#pragma once
// A temporary folder for stub programs (small shell scripts) and the files they leave behind.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tovrel::testing {

class StubDir {
 public:
  StubDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tovrel-stub-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~StubDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  StubDir(const StubDir&) = delete;
  StubDir& operator=(const StubDir&) = delete;

  std::string path() const { return path_.string(); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Writes an executable "#!/bin/sh" script named `name` (in `sub` below the folder when given).
  std::string script(const std::string& name, const std::string& body, const std::string& sub = "") const {
    auto folder = sub.empty() ? path_ : path_ / sub;
    std::filesystem::create_directories(folder);
    auto file = folder / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
    return file.string();
  }

  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

 private:
  std::filesystem::path path_;
};

// Whether a process id still names a process (a zombie not yet reaped counts).
inline bool process_exists(int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

}  // namespace tovrel::testing
