#pragma once
// The folder usage tree: how much space a folder tree takes, as a tree of nodes, largest first. Local
// folders count the space their entries occupy on disk, other locations the sizes their listings
// report. The walk stays on the folder's file system and counts each hard-linked file once. The answer is
// bounded: 200 children per node (the rest folded into a count) and 20,000 nodes below the root.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/inventory.hpp"
#include "core/json.hpp"
#include "vfs/file_system.hpp"
#include "vfs/progress.hpp"

namespace tovrel::analysis {

inline constexpr std::size_t kChildLimit = 200;
inline constexpr std::size_t kNodeLimit = 20'000;

struct UsageNode {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t bytes = 0;          // own size and everything below, saturating
  std::uint64_t items = 0;          // nodes ever made below this one
  std::vector<UsageNode> children;  // largest first, at most kChildLimit
  std::uint64_t folded = 0;         // children removed by the cap and by pruning
};

struct Usage {
  Inventory inventory;  // totals and errors; never any entries
  UsageNode root;
};

// What a running measurement has counted so far, read without a lock by the progress sender.
struct UsageCounters {
  std::atomic<std::uint64_t> folders{0};
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> bytes{0};
};

// Measures the tree below `path` with `fs`. Never fails; a cancel of `progress` ends the walk within
// about 40 ms and answers what was gathered, status "cancelled".
Usage usage(vfs::FileSystem& fs, const std::string& path, const std::shared_ptr<vfs::Progress>& progress,
            UsageCounters& counters);

namespace prune {
// The bytes of every node below `node`, depth first.
void sizes(const UsageNode& node, std::vector<std::uint64_t>& out);
// Removes the children below `threshold`, and those equal to it once `budget` is used up, recursively.
void cut(UsageNode& node, std::uint64_t threshold, std::uint64_t& budget);
// Keeps the kNodeLimit largest nodes below the root (and every child of the root).
void prune(UsageNode& root);
}  // namespace prune

// The bytes in use on the file system whose root is the local folder `path`; none when `path` is not
// the root of a file system, is on btrfs, or cannot be examined.
std::optional<std::uint64_t> volume_used(const std::string& path);

Json to_json(const UsageNode& node);
// The same JSON text written straight, names and paths in their text form (for the page's answer).
void append_json(std::string& out, const UsageNode& node);
// The command's answer: the inventory as a value and the tree written ahead as text.
Json answer_json(const Usage& usage);
// {"inventory", "root"}.
Json to_json(const Usage& usage);

}  // namespace tovrel::analysis
