#pragma once
// The index of one archive: every member under its normalised path ("/" and the parts joined by "/"),
// where each member's bytes are found again, and what listing it kept for later (the ZIP directory,
// small members of compressed tar archives kept in memory).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/format.hpp"
#include "archive/zip.hpp"
#include "core/result.hpp"
#include "vfs/records.hpp"

namespace tovrel::archive {

// Where a member's bytes are.
struct Source {
  enum class Kind : std::uint8_t {
    Absent,  // folders, links, devices and every member without readable bytes
    Zip,     // `index` into the ZIP directory
    Entry,   // the `index`th entry its format's reader yields; `offset` into the decoded stream
    Stream,  // the one member of a compressed stream that is not tar
  };
  Kind kind = Kind::Absent;
  std::uint64_t index = 0;
  std::uint64_t offset = 0;
  bool encrypted = false;
};

// One entry of the tree. Its path and every link are held by the tree (see `Tree`).
struct Node {
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::string_view path;  // the normalised path, in the tree's name blocks
  std::optional<std::int64_t> modified;
  Source source;
  std::optional<std::uint32_t> mode;
  std::uint64_t size = 0;
  std::size_t hash = 0;  // of `path`
  // The members directly inside, each once, in the order met: the first, the last, and each one's next.
  std::uint32_t first_child = kNone;
  std::uint32_t last_child = kNone;
  std::uint32_t next_sibling = kNone;
  std::uint32_t child_count = 0;
  bool is_dir = false;

  // The last component of the path; empty for the root.
  std::string_view name() const { return path.substr(path.rfind('/') + 1); }
};

// Every member of an archive under its normalised path. Nodes sit in one array and point at each other
// by position; paths are written once into large blocks of text (a folder made for a member's path uses
// the front of that member's path), and found again through an open-addressed table of positions, so
// that adding a member allocates nothing but the occasional block or larger array.
class Tree {
 public:
  Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  Tree(Tree&&) = default;
  Tree& operator=(Tree&&) = default;
  // Adds one member and answers its normalised path (valid as long as the tree); a member without a
  // usable path is ignored (absent), a file never replaces a folder.
  std::optional<std::string_view> add(const Member& member, Source source);
  const Node* find(std::string_view path) const;
  std::size_t size() const { return nodes_.size(); }
  // Makes room for `nodes` nodes at once (members and the folders they make), so that the tree need not
  // move them while it grows.
  void reserve(std::size_t nodes);
  // Calls `each` with every node directly inside `folder`, in the order met.
  template <class Each>
  void children(const Node& folder, Each&& each) const {
    for (auto at = folder.first_child; at != Node::kNone; at = nodes_[at].next_sibling) each(nodes_[at]);
  }

 private:
  std::uint32_t find_slot(std::string_view path, std::size_t hash) const;
  std::uint32_t make(std::string_view path, std::size_t hash, std::uint32_t slot);
  std::string_view keep(std::string_view text);
  void move_nodes(std::size_t nodes);
  void rehash(std::size_t slots);
  void new_block(std::size_t room);

  std::vector<Node> nodes_;
  std::vector<std::uint32_t> slots_;  // positions in `nodes_`, kNone where free; a power of two long
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_at_ = nullptr;
  std::size_t free_left_ = 0;
  std::size_t kept_ = 0;  // the room of every block
  std::string scratch_;   // the path being normalised
};

// In-memory copies of small members likely to be opened first (READMEs and pictures near the top of
// compressed tar archives). Releasing a stash gives its bytes back to the process-wide count.
class Stash {
 public:
  Stash() = default;
  Stash(const Stash&) = delete;
  Stash& operator=(const Stash&) = delete;
  ~Stash();
  // Whether a member of this path and size would be kept; `keep` then stores its bytes.
  bool wants(std::string_view path, std::uint64_t size) const;
  void keep(std::string_view path, std::optional<std::int64_t> modified, std::string data);
  std::shared_ptr<const std::string> find(const std::string& path) const;
  std::uint64_t bytes() const { return bytes_; }

 private:
  struct Kept {
    std::optional<std::int64_t> modified;
    std::shared_ptr<const std::string> data;
  };
  std::unordered_map<std::string, Kept> entries_;
  std::uint64_t bytes_ = 0;
};
// Bytes held by every stash of the process.
extern std::atomic<std::uint64_t> g_stashed;

struct Index {
  Tree tree;
  std::shared_ptr<const ZipDirectory> zip;  // ZIP archives
  std::unique_ptr<Stash> stash = std::make_unique<Stash>();
  bool complete = true;
  bool tar = false;  // a compressed stream read as tar
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> modified;

  // The entry record of a node.
  static vfs::FileMeta meta(const Node& node);
};

// Lists an archive file; runs on the calling thread. A listing that walks the archive from its start
// stops after 1,000,000 entries, 2 GiB or 10 seconds (partial: `complete` false), and fails with
// "listing superseded by another archive" once a newer such listing began and this one ran for half a
// second.
Result<Index> list(const std::string& archive_path, std::shared_ptr<const ArchiveFile> file, const Format& format,
                   std::stop_token stop = {});

}  // namespace tovrel::archive
