#pragma once
// Helpers of the local back end's tests: temporary folders, running peer tools, and running a piece of
// this test program again as the unprivileged user 65534.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrel::local_test {

// A fresh folder under /tmp that the unprivileged user may enter; removed (permissions restored) at the end.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tovrel-local-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    ::chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A file's bytes, or "(unreadable)" when it cannot be opened.
inline std::string file_contents(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(unreadable)";
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

// Whether anything (a dangling link too) is at `path`.
inline bool present(const std::string& path) {
  struct ::stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs a shell command and answers its standard output (bytes, unchanged).
inline std::string run(const std::string& cmd) {
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return {};
  std::string out = read_all(::fileno(f));
  ::pclose(f);
  return out;
}

// Splits on NUL bytes (the separator the peers print with); a trailing separator ends the last field.
inline std::vector<std::string> split0(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    auto end = s.find('\0', at);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

inline void make_file(const std::string& path, std::size_t size, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::string data(size, 'x');
  if (size && ::write(fd, data.data(), size) != static_cast<ssize_t>(size)) throw std::runtime_error("short write");
  ::fchmod(fd, mode);
  ::close(fd);
}

inline void make_dir(const std::string& path, mode_t mode = 0755) {
  if (::mkdir(path.c_str(), mode) != 0) throw std::runtime_error("cannot create folder " + path);
  ::chmod(path.c_str(), mode);
}

inline void make_link(const std::string& target, const std::string& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot link " + path);
}

// ---- running a child as user 65534 -------------------------------------------------------------------

// The environment variable that makes the test `LocalChild.Run` do one job and print its answer.
inline constexpr const char* kChildVar = "TOVREL_LOCAL_CHILD";
inline constexpr const char* kChildBegin = "<<<child>>>";
inline constexpr const char* kChildEnd = "<<<end>>>";

// Runs this test program again as user and group 65534 with the job `job` and answers what the job
// printed between the markers (empty when it printed nothing).
inline std::string run_as_nobody(const std::string& job) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string quoted;
  for (char c : job) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  std::string cmd = std::string(kChildVar) + "='" + quoted + "' setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                    exe + "' --gtest_filter=LocalChild.Run 2>/dev/null";
  std::string out = run(cmd);
  auto begin = out.find(kChildBegin);
  auto end = out.find(kChildEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return {};
  begin += std::string(kChildBegin).size();
  return out.substr(begin, end - begin);
}

}  // namespace tovrel::local_test
