/*
 * Keeps a flat map from absolute path to node and answers listings, metadata and canonical paths
 * from it, while the calls that change something mostly just append a line of text to a log. A
 * test seeds the tree with add_dir and add_file, lets the router work on the object, then compares
 * calls() with the lines it expects. The interface to implement is the template's base, so the
 * same store also backs the SSH, Drive, S3, WebDAV and FTP sessions further down, which add flags
 * and identity. One mutex guards both the map and the log.
 */
#pragma once
// Test back ends for the router: an in-memory file system that records the calls it receives, and
// remote sessions over it whose flags the test sets.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "router/sessions.hpp"
#include "vfs/posix.hpp"

namespace tovrel::testing {

// Base must declare every function overridden here as virtual and be default constructible,
// because the constructor passes it nothing.
template <class Base = vfs::FileSystem>
class MemoryFs : public Base {
 public:
  // The root exists from the start, so "/" can be listed and canonicalized before a test adds
  // anything.
  MemoryFs() { nodes_["/"] = Node{true, 0}; }

  // Stands in for "~" in canonicalize, which still fails unless the folder was added to the tree
  // as well. It is read without the mutex, so set it before other threads use the object.
  std::string home = "/home/me";
  std::vector<vfs::Place> place_list;
  std::vector<vfs::Volume> volume_list;

  void add_dir(const std::string& path) {
    std::lock_guard lock(mu_);
    // Walks up from the path until there is no parent, so "/p/q" also creates "/p". try_emplace
    // leaves a node that is already there untouched, even when it is a file.
    for (auto p = std::optional<std::string>(path); p; p = vfs::posix::parent(*p))
      nodes_.try_emplace(*p, Node{true, 0});
  }
  void add_file(const std::string& path, std::uint64_t size = 0) {
    // Has to run before the lock below: add_dir takes the same mutex, which is not recursive.
    if (auto up = vfs::posix::parent(path)) add_dir(*up);
    std::lock_guard lock(mu_);
    // Assignment replaces an earlier node, so adding a path again changes its size, or turns a
    // folder into a file.
    nodes_[path] = Node{false, size};
  }
  // Every call that changes something, as "<operation> <arguments>".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token) override {
    std::lock_guard lock(mu_);
    // Keys carry no trailing slash, so "/docs/" is looked up as "/docs"; the size test keeps "/"
    // from becoming empty.
    std::string folder = path.size() > 1 && path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
    auto it = nodes_.find(folder);
    // A file and a missing path give the same error, which quotes the path as the caller wrote it.
    if (it == nodes_.end() || !it->second.dir) return fail(Error("no such folder: " + path));
    std::vector<vfs::FileMeta> out;
    // Scans the whole map and keeps direct children only: for "/a" it takes "/a/b" but not
    // "/a/b/c", whose parent is "/a/b".
    for (const auto& [p, node] : nodes_)
      if (p != "/" && vfs::posix::parent(p) == folder) out.push_back(record(p, node));
    vfs::sort_entries(out);
    return out;
  }
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token) override {
    std::lock_guard lock(mu_);
    // Looks up the exact key; unlike list_dir it does not drop a trailing slash.
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return fail(Error("no such file or folder: " + path));
    return record(path, it->second);
  }
  Result<std::string> home_dir(std::stop_token) override { return home; }
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token) override {
    return vfs::posix::parent(path);
  }
  Result<std::string> canonicalize(const std::string& path, std::stop_token) override {
    std::string p = path;
    // With the default home "~/src" becomes "/home/me/src". "~ann" is not expanded and is refused
    // by the next test.
    if (p == "~" || p.starts_with("~/")) p = home + p.substr(1);
    if (!p.starts_with('/')) return fail(Error("cannot resolve " + path));
    // ".." is resolved in the text before the lookup, so only the resulting path has to exist.
    p = vfs::posix::normalize(p);
    std::lock_guard lock(mu_);
    if (!nodes_.contains(p)) return fail(Error("cannot resolve " + path));
    return p;
  }
  // The one logged operation that also changes the tree. Both calls lock for themselves, so the
  // mutex must not be held here.
  Result<void> create_dir(const std::string& path, std::stop_token) override {
    log("create_dir " + path);
    add_dir(path);
    return {};
  }
  // Only logged: a later meta() of the new path still fails unless the test adds the file itself.
  Result<void> create_file(const std::string& path, const std::optional<std::string>& t, std::stop_token) override {
    log("create_file " + path + (t ? " from " + *t : ""));
    return {};
  }
  Result<void> delete_item(const std::string& path, bool recursive, std::stop_token) override {
    log("delete " + path + (recursive ? " recursive" : ""));
    return {};
  }
  Result<void> rename(const std::string& from, const std::string& to, std::stop_token) override {
    log("rename " + from + " " + to);
    return {};
  }
  Result<void> copy_file(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>&,
                         std::stop_token) override {
    log("copy " + from + " " + to);
    return {};
  }
  Result<void> copy_file_with_options(const std::string& from, const std::string& to,
                                      const std::shared_ptr<vfs::Progress>&, bool replace, std::stop_token) override {
    // Without replace the line equals the one copy_file writes; the suffix shows that the flag
    // arrived.
    log("copy " + from + " " + to + (replace ? " replace" : ""));
    return {};
  }
  Result<void> move_item(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>&,
                         std::stop_token) override {
    log("move " + from + " " + to);
    return {};
  }
  Result<void> symlink(const std::string& target, const std::string& link, std::stop_token) override {
    log("symlink " + target + " " + link);
    return {};
  }
  Result<void> replace_file(const std::string& staged, const std::string& target, std::stop_token) override {
    log("replace " + staged + " " + target);
    return {};
  }
  // Writes one line for the whole list, so a test can tell a single call from one call per path.
  Result<void> trash(const std::vector<std::string>& paths, std::stop_token) override {
    std::string line = "trash";
    for (const auto& p : paths) line += " " + p;
    log(line);
    return {};
  }
  Result<vfs::TrashReceipt> trash_recorded(const std::string& path, std::stop_token) override {
    log("trash_recorded " + path);
    vfs::TrashReceipt r;
    r.original = path;
    return r;
  }
  Result<void> restore_entries(const std::vector<std::string>& paths, std::stop_token) override {
    std::string line = "restore";
    for (const auto& p : paths) line += " " + p;
    log(line);
    return {};
  }
  // Never fails and embeds the path it was given, which shows exactly what text reached the back
  // end.
  Result<std::string> read_link(const std::string& path, std::stop_token) override { return "../target-of-" + path; }
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string&, std::stop_token) override {
    return fail(Error(this->unsupported()));
  }
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string&, std::stop_token) override {
    return fail(Error(this->unsupported()));
  }
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token stop) override {
    // meta() takes the lock, so it must not be held here. A missing path returns its error, and a
    // folder made by add_dir has size 0.
    auto m = TRY(meta(path, stop));
    return m.size;
  }
  std::vector<vfs::Place> places(std::stop_token) override { return place_list; }
  std::vector<vfs::Volume> volumes(std::stop_token) override { return volume_list; }
  void watch(const std::vector<std::string>& folders) override {
    std::string line = "watch";
    for (const auto& p : folders) line += " " + p;
    log(line);
  }
  // Reports the same invented entry on every call and is not logged.
  std::optional<std::vector<std::string>> take_changes(const std::string& folder) override {
    return std::vector<std::string>{folder + "/changed"};
  }

 private:
  struct Node {
    bool dir;
    std::uint64_t size;
  };
  static vfs::FileMeta record(const std::string& path, const Node& node) {
    vfs::FileMeta m;
    // The root has no file name to dereference, so it is named "/".
    m.name = path == "/" ? "/" : *vfs::posix::file_name(path);
    m.path = path;
    m.is_dir = node.dir;
    m.hidden = m.name.starts_with('.');
    m.size = node.size;
    return m;
  }
  void log(std::string line) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(line));
  }

  // Not recursive: a method holding it must not call log(), add_dir() or meta().
  mutable std::mutex mu_;
  std::map<std::string, Node> nodes_;
  std::vector<std::string> calls_;
};

// ---- sessions ---------------------------------------------------------------------------------------

class TestSsh : public MemoryFs<router::SshSession> {
 public:
  std::atomic<bool> live{true};
  std::atomic<int> closed{0};
  bool alive() const override { return live; }
  // Only counts; alive() stays true until the test clears live.
  Result<void> close(std::stop_token) override {
    ++closed;
    return {};
  }
};

class TestDrive : public MemoryFs<router::DriveSession> {
 public:
  std::atomic<bool> live{true};
  std::atomic<int> account_requests{0};
  std::optional<std::string> account_error;
  bool signed_in() const override { return live; }
  Result<void> account(std::stop_token) override {
    // Counted before the outcome is chosen, so failed requests are included.
    ++account_requests;
    if (account_error) return fail(Error(*account_error));
    return {};
  }
};

class TestS3 : public MemoryFs<router::S3Session> {
 public:
  TestS3(std::string endpoint, std::string bucket, std::string prefix)
      : endpoint_(std::move(endpoint)), bucket_(std::move(bucket)), prefix_(std::move(prefix)) {}
  std::atomic<bool> live{true};
  bool healthy() const override { return live; }
  std::string endpoint() const override { return endpoint_; }
  std::string bucket() const override { return bucket_; }
  // Drops the leading "/" and puts the prefix in front: with prefix "2024/", "/x/y" gives
  // "2024/x/y". A backslash is refused, which gives tests a path without a key.
  Result<std::string> key(const std::string& path) const override {
    if (path.find('\\') != std::string::npos) return fail(Error("S3: bad key"));
    return prefix_ + path.substr(1);
  }

 private:
  std::string endpoint_, bucket_, prefix_;
};

class TestWebDav : public MemoryFs<router::WebDavSession> {
 public:
  explicit TestWebDav(std::string label) : label_(std::move(label)) {}
  std::atomic<bool> live{true};
  bool healthy() const override { return live; }
  std::string label() const override { return label_; }

 private:
  std::string label_;
};

class TestFtp : public MemoryFs<router::FtpSession> {
 public:
  TestFtp(std::string host, std::uint16_t port, std::string user, std::string root)
      : host_(std::move(host)), port_(port), user_(std::move(user)), root_(std::move(root)) {}
  std::atomic<bool> live{true};
  bool healthy() const override { return live; }
  std::string host() const override { return host_; }
  std::uint16_t port() const override { return port_; }
  std::string user() const override { return user_; }
  std::string root() const override { return root_; }

 private:
  std::string host_;
  std::uint16_t port_;
  std::string user_, root_;
};

// A 64-digit server id made of one repeated digit.
inline std::string server_id(char digit) { return std::string(64, digit); }

}  // namespace tovrel::testing
