#pragma once
// The index of one archive: every member under its normalised path ("/" and the parts joined by "/"),
// where each member's bytes are found again, and what listing it kept for later (the ZIP directory,
// small members of compressed tar archives kept in memory).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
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

struct Node {
  std::optional<std::int64_t> modified;
  Source source;
  std::optional<std::uint32_t> mode;
  std::uint64_t size = 0;
  // The members directly inside (their path in the tree and their node), each once, in the order met.
  std::vector<const std::pair<const std::string, Node>*> children;
  bool is_dir = false;
};

class Tree {
 public:
  Tree();
  // Folders point at their children's entries in the map: a tree moves, it is never copied.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  Tree(Tree&&) = default;
  Tree& operator=(Tree&&) = default;
  // Adds one member and answers its normalised path; a member without a usable path is ignored (null),
  // a file never replaces a folder.
  const std::string* add(const Member& member, Source source);
  const Node* find(std::string_view path) const;
  std::size_t size() const { return nodes_.size(); }

 private:
  // Paths are looked up as views, without making a string for each look-up.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Nodes = std::unordered_map<std::string, Node, Hash, std::equal_to<>>;
  // Names a node that was just made in its parent, making the missing folders above it.
  void link(Nodes::iterator made);
  Nodes nodes_;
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
  bool wants(const std::string& path, std::uint64_t size) const;
  void keep(const std::string& path, std::optional<std::int64_t> modified, std::string data);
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

  // The entry record of the node at `path`.
  static vfs::FileMeta meta(const std::string& path, const Node& node);
  // The same for a child of a folder, as the folder's node holds it.
  static vfs::FileMeta meta(const std::pair<const std::string, Node>& child);
};

// Lists an archive file; runs on the calling thread. A listing that walks the archive from its start
// stops after 1,000,000 entries, 2 GiB or 10 seconds (partial: `complete` false), and fails with
// "listing superseded by another archive" once a newer such listing began and this one ran for half a
// second.
Result<Index> list(const std::string& archive_path, std::shared_ptr<const ArchiveFile> file, const Format& format,
                   std::stop_token stop = {});

}  // namespace tovrel::archive
