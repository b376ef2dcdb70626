/*
 * Stands in for a remote or local file system in transfer tests by holding one sorted map from
 * full path to node, guarded by one mutex. A test fills the map with the `add_` methods and sets
 * the switches, then hands the store to code that works through the file-system interface. Readers
 * and writers keep a path and a reference to the store, not a node, and look the path up again
 * under the mutex, so changes made during a transfer show in the next call. The store must
 * therefore outlive them. Entries made through the interface pass `free_slot`, which demands an
 * unused path and an existing parent folder.
 */
#pragma once
// A back end that keeps files, folders and links in memory, with contents, permission bits, times and
// identities, for copies and moves between back ends. The test may make it behave like other kinds of
// server: writers that create their file only when closed, no links, no permissions, sizes that are not
// exact, reads that hang, writes or removals that fail, and a hook after every read.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vfs/file_system.hpp"
#include "vfs/posix.hpp"

namespace tovrel::testing {

// The base is a parameter so that a test can put the store under a class derived from the plain
// interface. Because the base depends on the parameter, its members need `this->`, as in the calls
// to `unsupported`.
template <class Base = vfs::FileSystem>
class MemoryStore : public Base {
 public:
  enum class Kind { file, folder, link };
  struct Node {
    Kind kind = Kind::file;
    std::string data;  // a file's bytes or a link's target
    // Empty for links, which are stored without permission bits.
    std::optional<std::uint32_t> mode;
    std::int64_t modified = 0;
    // Comes from a counter that is never reused, so a file removed and made again under the same
    // path has a different number. A rename carries the number along.
    std::uint64_t ino = 0;
  };

  // The root has to exist from the start: `free_slot` looks for a parent folder, so without it
  // nothing could be created at the top level.
  MemoryStore() { nodes_["/"] = Node{Kind::folder, {}, 0755, 0, next_ino_++}; }

  // ---- how it behaves -------------------------------------------------------------------------------
  std::atomic<bool> deferred{false};                        // a writer creates its file only when it is closed
  std::atomic<bool> links{true};                            // false: `symlink` is refused
  std::atomic<bool> modes{true};                            // false: no permission bits, `set_mode` is refused
  // Changes only the answer of `exact_size`. To make the reported size really differ from the
  // bytes read, set `short_by` too.
  std::atomic<bool> exact{true};                            // `exact_size`
  std::atomic<bool> hang_reads{false};                      // a read waits until it is stopped
  // Lets a test wait until a read is truly blocked before it requests the stop or clears
  // `hang_reads`.
  std::atomic<int> hanging{0};                              // reads waiting so now
  std::atomic<std::uint64_t> short_by{0};                   // `get_file_size` answers this many bytes less
  // A plain value that writers read without the mutex, so set it while no other thread is writing.
  std::optional<std::string> refuse_write;                  // every write fails with this text
  std::optional<std::string> refuse_delete;                 // every removal fails with this text
  std::function<void(const std::string& path)> after_read;  // called after each read that gave bytes

  // ---- contents -------------------------------------------------------------------------------------
  void add_dir(const std::string& path, std::uint32_t mode = 0755) {
    std::lock_guard lock(mu_);
    make_parents(path);
    // A folder already there keeps its mode, time and number; `mode` then has no effect.
    if (!nodes_.contains(path)) nodes_[path] = Node{Kind::folder, {}, mode, 1000, next_ino_++};
  }
  void add_file(const std::string& path, std::string data, std::uint32_t mode = 0644) {
    std::lock_guard lock(mu_);
    make_parents(path);
    // Replaces whatever the path held, under a new number, as the contents are set up without the
    // `free_slot` check.
    nodes_[path] = Node{Kind::file, std::move(data), mode, 1000, next_ino_++};
  }
  void add_link(const std::string& path, std::string target) {
    std::lock_guard lock(mu_);
    make_parents(path);
    nodes_[path] = Node{Kind::link, std::move(target), std::nullopt, 1000, next_ino_++};
  }
  // Adds bytes to a file and moves its time on, as an editor saving it would.
  void append(const std::string& path, const std::string& more) {
    std::lock_guard lock(mu_);
    // Throws `std::out_of_range` when the path is not held. Mode and number stay, so a file added
    // at time 1000 shows as the same file with time 1001.
    auto& node = nodes_.at(path);
    node.data += more;
    ++node.modified;
  }
  std::optional<Node> node(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return std::nullopt;
    return it->second;
  }
  // Every path held, folders included, "/" left out.
  std::vector<std::string> paths() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [p, n] : nodes_)
      if (p != "/") out.push_back(p);
    return out;
  }

  // ---- the file-system interface --------------------------------------------------------------------
  bool deferred_writer() override { return deferred; }
  bool exact_size(const std::string&) override { return exact; }

  Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path, std::stop_token) override {
    std::lock_guard lock(mu_);
    auto it = nodes_.find(path);
    if (it == nodes_.end() || it->second.kind != Kind::folder) return fail(Error("no such folder: " + path));
    std::vector<vfs::FileMeta> out;
    // Compares the parent of every path held, so only direct children are listed, in the map's
    // path order. The root is skipped so that it cannot be listed inside itself.
    for (const auto& [p, n] : nodes_)
      if (p != "/" && vfs::posix::parent(p) == path) out.push_back(record(p, n));
    return out;
  }
  Result<vfs::FileMeta> meta(const std::string& path, std::stop_token) override {
    std::lock_guard lock(mu_);
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return fail(Error("no such file or folder: " + path));
    return record(path, it->second);
  }
  Result<std::string> home_dir(std::stop_token) override { return std::string("/"); }
  Result<std::optional<std::string>> parent(const std::string& path, std::stop_token) override {
    return vfs::posix::parent(path);
  }
  Result<std::string> canonicalize(const std::string& path, std::stop_token) override {
    // Works on the text of the path alone: links held in the store are not followed, but the
    // normalized path must exist.
    auto p = vfs::posix::normalize(path);
    std::lock_guard lock(mu_);
    if (!nodes_.contains(p)) return fail(Error("cannot resolve " + path));
    return p;
  }
  Result<void> create_dir(const std::string& path, std::stop_token) override {
    std::lock_guard lock(mu_);
    TRY(free_slot(path));
    nodes_[path] = Node{Kind::folder, {}, 0755, 1000, next_ino_++};
    return {};
  }
  Result<void> create_file(const std::string& path, const std::optional<std::string>&, std::stop_token) override {
    std::lock_guard lock(mu_);
    TRY(free_slot(path));
    nodes_[path] = Node{Kind::file, {}, 0644, 1000, next_ino_++};
    return {};
  }
  Result<void> symlink(const std::string& target, const std::string& link, std::stop_token) override {
    // The target is not looked up anywhere, so a link that points to nothing can be made.
    if (!links) return fail(Error(this->unsupported()));
    std::lock_guard lock(mu_);
    TRY(free_slot(link));
    nodes_[link] = Node{Kind::link, target, std::nullopt, 1000, next_ino_++};
    return {};
  }
  Result<std::string> read_link(const std::string& path, std::stop_token) override {
    std::lock_guard lock(mu_);
    auto it = nodes_.find(path);
    if (it == nodes_.end() || it->second.kind != Kind::link) return fail(Error("not a link: " + path));
    return it->second.data;
  }
  Result<void> set_mode(const std::string& path, std::uint32_t mode, std::stop_token) override {
    if (!modes) return fail(Error(this->unsupported()));
    std::lock_guard lock(mu_);
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return fail(Error("no such file or folder: " + path));
    it->second.mode = mode;
    return {};
  }
  Result<void> delete_item(const std::string& path, bool recursive, std::stop_token) override {
    std::lock_guard lock(mu_);
    // Comes before the lookup, so the chosen text is returned even for a path that does not exist.
    if (refuse_delete) return fail(Error(*refuse_delete));
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return fail(Error("no such file or folder: " + path));
    const bool folder = it->second.kind == Kind::folder;
    for (auto c = nodes_.begin(); c != nodes_.end();) {
      // The added slash keeps siblings out: removing "/a" takes "/a/x" but leaves "/ab". Without
      // `recursive` the first child ends the call before anything has been erased, so a refused
      // removal changes nothing.
      if (folder && c->first.starts_with(path + "/")) {
        if (!recursive) return fail(Error("folder not empty: " + path));
        c = nodes_.erase(c);
      } else {
        ++c;
      }
    }
    nodes_.erase(path);
    return {};
  }
  Result<void> rename(const std::string& from, const std::string& to, std::stop_token) override {
    std::lock_guard lock(mu_);
    if (!nodes_.contains(from)) return fail(Error("no such file or folder: " + from));
    // An existing target is refused, not replaced, and that includes renaming a path to itself.
    TRY(free_slot(to));
    // Moved entries are gathered apart because inserting them into `nodes_` during the walk could
    // make the loop meet them again. For "/a" to "/b", the key "/a/x" loses its first two
    // characters and becomes "/b/x".
    std::map<std::string, Node> moved;
    for (auto c = nodes_.begin(); c != nodes_.end();) {
      if (c->first == from || c->first.starts_with(from + "/")) {
        moved[to + c->first.substr(from.size())] = std::move(c->second);
        c = nodes_.erase(c);
      } else {
        ++c;
      }
    }
    nodes_.merge(moved);
    return {};
  }
  Result<void> copy_file(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>&,
                         std::stop_token) override {
    // Always refused, so a copy within one store succeeds only by way of a reader and a writer.
    return fail(Error("copy inside the store: " + from + " " + to));
  }
  Result<void> move_item(const std::string& from, const std::string& to, const std::shared_ptr<vfs::Progress>&,
                         std::stop_token stop) override {
    // Takes no lock itself: `rename` locks `mu_`, which cannot be locked twice by one thread.
    return rename(from, to, stop);
  }
  Result<std::unique_ptr<vfs::Reader>> get_reader(const std::string& path, std::stop_token) override {
    {
      std::lock_guard lock(mu_);
      auto it = nodes_.find(path);
      if (it == nodes_.end() || it->second.kind != Kind::file) return fail(Error("cannot open " + path));
    }
    return std::unique_ptr<vfs::Reader>(std::make_unique<StoreReader>(*this, path));
  }
  Result<std::unique_ptr<vfs::Writer>> get_writer(const std::string& path, std::stop_token) override {
    std::lock_guard lock(mu_);
    TRY(free_slot(path));
    // An ordinary writer's file is visible, empty, before the first write; a deferred one leaves
    // no trace until `shutdown`.
    if (!deferred) nodes_[path] = Node{Kind::file, {}, 0644, 1000, next_ino_++};
    return std::unique_ptr<vfs::Writer>(std::make_unique<StoreWriter>(*this, path, deferred));
  }
  Result<std::uint64_t> get_file_size(const std::string& path, std::stop_token) override {
    std::lock_guard lock(mu_);
    auto it = nodes_.find(path);
    if (it == nodes_.end()) return fail(Error("no such file: " + path));
    // The minimum keeps the unsigned subtraction from wrapping: 3 bytes with `short_by` 10 gives
    // 0. `meta` and `list_dir` still report the full size.
    return it->second.data.size() - std::min<std::uint64_t>(short_by, it->second.data.size());
  }
  std::vector<vfs::Place> places(std::stop_token) override { return {}; }

 private:
  class StoreReader final : public vfs::Reader {
   public:
    StoreReader(MemoryStore& store, std::string path) : store_(store), path_(std::move(path)) {}
    Result<std::size_t> read(std::span<std::byte> into, std::stop_token stop) override {
      if (store_.hang_reads) {
        ++store_.hanging;
        while (store_.hang_reads) {
          // Checked on each turn of the 5 ms sleep, so a stop ends the wait soon. Both ways out of
          // the loop lower `hanging` again.
          if (stop.stop_requested()) {
            --store_.hanging;
            return fail(Error::cancelled());
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        --store_.hanging;
      }
      std::size_t n = 0;
      {
        std::lock_guard lock(store_.mu_);
        auto it = store_.nodes_.find(path_);
        if (it == store_.nodes_.end()) return fail(Error("the file went away"));
        const auto& data = it->second.data;
        // At or past the end `n` stays 0, which reports the end of the file. Bytes appended later
        // are still delivered by a further read.
        if (at_ < data.size()) {
          n = std::min(into.size(), data.size() - at_);
          std::memcpy(into.data(), data.data() + at_, n);
          at_ += n;
        }
      }
      // Runs after the mutex is released, so the hook may call `append` or `delete_item` on this
      // store without a deadlock. The read that finds the end does not call it.
      if (n > 0 && store_.after_read) store_.after_read(path_);
      return n;
    }

   private:
    MemoryStore& store_;
    std::string path_;
    std::size_t at_ = 0;
  };

  class StoreWriter final : public vfs::Writer {
   public:
    StoreWriter(MemoryStore& store, std::string path, bool deferred)
        : store_(store), path_(std::move(path)), deferred_(deferred) {}
    Result<void> write(std::span<const std::byte> data, std::stop_token) override {
      if (store_.refuse_write) return fail(Error(*store_.refuse_write));
      const auto* bytes = reinterpret_cast<const char*>(data.data());
      // Fixed when the writer was opened, so flipping the store's `deferred` later does not change
      // a writer in use.
      if (deferred_) {
        spool_.append(bytes, data.size());
        return {};
      }
      std::lock_guard lock(store_.mu_);
      auto it = store_.nodes_.find(path_);
      if (it == store_.nodes_.end()) return fail(Error("the file went away"));
      it->second.data.append(bytes, data.size());
      return {};
    }
    Result<void> shutdown(std::stop_token) override {
      if (!deferred_) return {};
      std::lock_guard lock(store_.mu_);
      // Checked again because the path may have been taken, or its folder removed, since
      // `get_writer`. On failure, or if `shutdown` is never called, the spooled bytes never reach
      // the store.
      TRY(store_.free_slot(path_));
      store_.nodes_[path_] = Node{Kind::file, std::move(spool_), 0644, 1000, store_.next_ino_++};
      return {};
    }

   private:
    MemoryStore& store_;
    std::string path_;
    bool deferred_;
    std::string spool_;
  };

  // Held with mu_.
  Result<void> free_slot(const std::string& path) {
    if (nodes_.contains(path)) return fail(Error(path + " already exists"));
    auto up = vfs::posix::parent(path);
    if (!up || !nodes_.contains(*up) || nodes_[*up].kind != Kind::folder) return fail(Error("no folder for " + path));
    return {};
  }
  void make_parents(const std::string& path) {
    // Climbs from the nearest parent upwards: for "/a/b/c" it makes "/a/b", then "/a". Entries
    // already there are left as they are.
    for (auto p = vfs::posix::parent(path); p; p = vfs::posix::parent(*p))
      if (!nodes_.contains(*p)) nodes_[*p] = Node{Kind::folder, {}, 0755, 1000, next_ino_++};
  }
  vfs::FileMeta record(const std::string& path, const Node& node) const {
    vfs::FileMeta m;
    m.name = path == "/" ? "/" : *vfs::posix::file_name(path);
    m.path = path;
    m.is_dir = node.kind == Kind::folder;
    m.is_symlink = node.kind == Kind::link;
    m.hidden = m.name.starts_with('.');
    m.size = node.kind == Kind::file ? node.data.size() : 0;
    m.modified = node.modified;
    // With `modes` off the field stays unset, although the node keeps its bits and shows them
    // again once the switch is back on.
    if (modes) m.mode = node.mode;
    // The first part is the same for every node, and each store counts from 1, so identities tell
    // nodes apart only within one store.
    m.identity = vfs::Identity{0, node.ino};
    return m;
  }

  // Not recursive: the public methods lock it, while `free_slot`, `make_parents` and `record` rely
  // on the caller holding it. It is mutable so that `node` and `paths` can lock it while const.
  mutable std::mutex mu_;
  std::map<std::string, Node> nodes_;
  std::uint64_t next_ino_ = 1;
};

}  // namespace tovrel::testing
