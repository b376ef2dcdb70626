/*
 * Measures a folder tree, trims the result to a bounded size and writes it as JSON. In usage, the
 * list callback turns each folder into a Listed value and visit books it into slots, where a
 * folder refers to its parent by index; the slots are then folded into one tree from the last to
 * the first, and prune cuts that tree down. visit changes the slots, the totals and the set of
 * hard links without a lock, so its calls must not overlap. volume_used stands apart and asks the
 * file system for its used bytes.
 */
#include "analysis/usage.hpp"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <utility>

#include "core/json_text.hpp"
#include "vfs/records_text.hpp"
#include "vfs/walk.hpp"

namespace tovrel::analysis {

namespace {

// A folder node while the walk runs: its parent's index and the children already folded away.
struct Slot {
  UsageNode node;
  // An index rather than a pointer, because growing the vector of slots can move them.
  std::size_t parent = 0;
  std::uint64_t folded = 0;
};

constexpr std::size_t kCutAt = 400;  // direct file children gathered before cutting back to kChildLimit

bool larger(const UsageNode& a, const UsageNode& b) { return a.bytes > b.bytes; }

// Sorts the children largest first (keeping the order of equal sizes) and keeps kChildLimit of them.
void finish_children(UsageNode& node, std::uint64_t already_folded) {
  std::stable_sort(node.children.begin(), node.children.end(), larger);
  // The count from the walk is the starting value. With 250 files already folded, and 200 files
  // and 30 folders left, 30 more go and the node ends with 280.
  node.folded = already_folded;
  if (node.children.size() > kChildLimit) {
    node.folded += node.children.size() - kChildLimit;
    node.children.resize(kChildLimit);
  }
}

}  // namespace

namespace {

// One folder's listing as the walk's thread that read it makes it: its files as nodes already, its
// sub-folders, and which files are hard links (counted once, by the visit).
struct Listed {
  Result<void> read;
  std::optional<std::uint64_t> device;
  std::uint64_t allocated = 0;
  std::vector<UsageNode> files;
  std::vector<std::pair<std::size_t, std::pair<std::uint64_t, std::uint64_t>>> linked;  // file, device and inode
  std::vector<vfs::DiskEntry> folders;
};

// Cuts `children` back to kChildLimit once they reach kCutAt, counting the rest in `folded`.
void cut_children(std::vector<UsageNode>& children, std::uint64_t& folded) {
  // During the walk the children are files only, whose sizes are final, so a file outside the
  // largest 200 cannot return once folders are added. Waiting for 400 means at least 200 new files
  // between two sorts. A list of 450 keeps 200 and folds 250.
  if (children.size() < kCutAt) return;
  std::stable_sort(children.begin(), children.end(), larger);
  folded += children.size() - kChildLimit;
  children.resize(kChildLimit);
}

}  // namespace

Usage usage(vfs::FileSystem& fs, const std::string& path, const std::shared_ptr<vfs::Progress>& progress,
            UsageCounters& counters) {
  Usage out;
  auto& inv = out.inventory;
  std::vector<Slot> slots;
  slots.push_back(Slot{UsageNode{fs.title(path), path, true, 0, 0, {}, 0}, 0, 0});
  std::set<std::pair<std::uint64_t, std::uint64_t>> linked;

  // A profile that reports zero still gets one reader.
  const auto limit = static_cast<std::int64_t>(std::max<std::uint64_t>(1, fs.search_profile(path).walk_concurrency));
  // The list callback holds a share of the file system, which keeps it alive for as long as a
  // thread of the walk has the callback.
  auto keep = fs.shared_from_this();
  auto list = [keep](const std::string& folder, const std::size_t&, std::stop_token stop) {
    Listed out;
    auto listing = keep->disk_usage_dir(folder, stop);
    if (!listing) {
      out.read = fail(std::move(listing).error());
      return out;
    }
    out.device = listing->device;
    out.allocated = listing->allocated;
    out.files.reserve(listing->entries.size());
    for (auto& entry : listing->entries) {
      auto& meta = entry.meta;
      // Anything that is not a real folder becomes a file node and is not descended into.
      if (real_folder(meta)) {
        out.folders.push_back(std::move(entry));
        continue;
      }
      // The size before the push is the index the node is about to get.
      if (entry.hard_link) out.linked.emplace_back(out.files.size(), *entry.hard_link);
      out.files.push_back(UsageNode{std::move(meta.name), std::move(meta.path), false, entry.allocated, 0, {}, 0});
    }
    return out;
  };
  auto visit = [&](const std::string& folder, std::size_t& index, Listed&& listing,
                   vfs::walk::WalkQueue<std::size_t>& queue) -> std::expected<void, bool> {
    progress->set_current(folder);
    // An unreadable folder keeps the size its parent's listing gave it, and the walk goes on. Its
    // error is added to the inventory.
    if (!listing.read) {
      inv.unreadable(listing.read.error().message);
      return {};
    }
    ++counters.folders;
    // The root appears in no parent's listing, so its own size comes from its own listing. This
    // must precede the addition of the files' bytes, which it would overwrite.
    if (index == 0) slots[0].node.bytes = listing.allocated;
    // The first name met for an inode carries the size and later ones get 0 bytes, though they
    // still count as files. The indexes in linked are valid only until the files are moved or
    // sorted below.
    for (auto& [file, key] : listing.linked)
      if (!linked.insert(key).second) listing.files[file].bytes = 0;
    std::uint64_t bytes = 0;
    for (const auto& file : listing.files) bytes = saturating_add(bytes, file.bytes);
    const auto files = static_cast<std::uint64_t>(listing.files.size());
    inv.files += files;
    inv.bytes = saturating_add(inv.bytes, bytes);
    counters.files += files;
    counters.bytes += bytes;
    {
      // This reference must end with the block, since pushing new slots further down can
      // reallocate the vector.
      auto& slot = slots[index];
      slot.node.bytes = saturating_add(slot.node.bytes, bytes);
      slot.node.items += files;
      if (slot.node.children.empty())
        slot.node.children = std::move(listing.files);
      else
        std::ranges::move(listing.files, std::back_inserter(slot.node.children));
      // Bytes and items are added up beforehand, so files cut here remain in the totals.
      cut_children(slot.node.children, slot.folded);
    }
    for (auto& entry : listing.folders) {
      auto& meta = entry.meta;
      ++inv.dirs;
      // If either device is unknown, the folder is taken to be on the same one. A folder that is
      // left out still counts in dirs but gets no node and adds no bytes.
      const bool same_device = !listing.device || !entry.device || *listing.device == *entry.device;
      if (!same_device || keep->skip_search(meta.path)) continue;
      const std::size_t k = slots.size();
      // The queue entry must carry the index that the next slot is about to take, and the path
      // must be read before it is moved into that slot.
      queue.push(meta.path, k);
      slots.push_back(
          Slot{UsageNode{std::move(meta.name), std::move(meta.path), true, entry.allocated, 0, {}, 0}, index, 0});
    }
    return {};
  };
  std::vector<std::pair<std::string, std::size_t>> starts;
  starts.emplace_back(path, 0);
  auto ended =
      vfs::walk::walk_directories(std::move(starts), limit, std::move(list), std::move(visit), progress->stop_token());
  if (!ended || *ended == vfs::walk::WalkEnd::stopped) inv.status = "cancelled";

  // Assembly: children always have larger indexes than their parents.
  for (std::size_t k = slots.size(); k-- > 1;) {
    UsageNode node = std::move(slots[k].node);
    // All sub-folders of this node have larger indexes and were added in earlier rounds, so its
    // sizes are final and the cap can be applied.
    finish_children(node, slots[k].folded);
    auto& parent = slots[slots[k].parent].node;
    parent.bytes = saturating_add(parent.bytes, node.bytes);
    // The extra one is the folder itself. A parent with 3 files and a sub-folder of 2 files ends
    // with 3 + 2 + 1 = 6 items.
    parent.items = saturating_add(parent.items, node.items + 1);
    parent.children.push_back(std::move(node));
  }
  out.root = std::move(slots[0].node);
  finish_children(out.root, slots[0].folded);
  prune::prune(out.root);
  return out;
}

namespace prune {

void sizes(const UsageNode& node, std::vector<std::uint64_t>& out) {
  for (const auto& child : node.children) {
    out.push_back(child.bytes);
    sizes(child, out);
  }
}

// A folder is at least as large as anything in it, so a node above the threshold never sits below
// a removed one. A removed child adds one to folded, however many nodes go with it. The budget is
// shared by the whole recursion, so ties go to the nodes reached first.
void cut(UsageNode& node, std::uint64_t threshold, std::uint64_t& budget) {
  std::vector<UsageNode> kept;
  std::uint64_t removed = 0;
  for (auto& child : node.children) {
    if (child.bytes > threshold || (child.bytes == threshold && budget > 0)) {
      if (child.bytes == threshold) --budget;
      kept.push_back(std::move(child));
    } else {
      ++removed;
    }
  }
  node.children = std::move(kept);
  node.folded += removed;
  for (auto& child : node.children) cut(child, threshold, budget);
}

void prune(UsageNode& root) {
  std::vector<std::uint64_t> all;
  sizes(root, all);
  // Beyond this point there are more than kNodeLimit sizes, so the element picked below exists.
  if (all.size() <= kNodeLimit) return;
  auto nth = all.begin() + static_cast<std::ptrdiff_t>(kNodeLimit - 1);
  // Puts the kNodeLimit-th largest size in its place, with none smaller before it. With a limit of
  // 4 and sizes 9, 7, 5, 5, 5, 2 the threshold is 5 and the budget becomes 2, as two of the four
  // largest are 5.
  std::nth_element(all.begin(), nth, all.end(), std::greater<>());
  const std::uint64_t threshold = *nth;
  // Nodes of the threshold size that belong to the kNodeLimit largest.
  std::uint64_t budget = 1;
  for (auto it = all.begin(); it != nth; ++it)
    if (*it == threshold) ++budget;
  // The root's children stay even when they are below the threshold, so the tree can end slightly
  // above kNodeLimit. Those of exactly the threshold size still use up budget.
  for (auto& child : root.children) {
    if (child.bytes == threshold && budget > 0) --budget;
    cut(child, threshold, budget);
  }
}

}  // namespace prune

std::optional<std::uint64_t> volume_used(const std::string& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  // A folder is the root of a file system when its device differs from its parent's. The top
  // directory has no parent to compare with and passes without the test.
  if (canonical.has_parent_path() && canonical != canonical.root_path()) {
    struct ::stat own, up;
    if (::stat(canonical.c_str(), &own) != 0 || ::stat(canonical.parent_path().c_str(), &up) != 0) return std::nullopt;
    if (own.st_dev == up.st_dev) return std::nullopt;
  }
  struct ::statfs s;
  if (::statfs(canonical.c_str(), &s) != 0) return std::nullopt;
  if (static_cast<std::uint64_t>(s.f_type) == 0x9123683EULL) return std::nullopt;
  // Blocks reserved for the superuser are part of f_bfree and so do not count as used.
  const std::uint64_t blocks = s.f_blocks > s.f_bfree ? s.f_blocks - s.f_bfree : 0;
  const auto fragment = static_cast<std::uint64_t>(s.f_frsize);
  // Dividing first detects an overflow without causing one. 1,000 blocks of 4,096 bytes give
  // 4,096,000.
  if (fragment != 0 && blocks > UINT64_MAX / fragment) return UINT64_MAX;
  return blocks * fragment;
}

Json to_json(const UsageNode& node) {
  Json children = Json::array();
  for (const auto& c : node.children) children.push_back(to_json(c));
  Json out = Json::object();
  out["name"] = node.name;
  out["path"] = node.path;
  out["is_dir"] = node.is_dir;
  out["bytes"] = node.bytes;
  out["items"] = node.items;
  out["children"] = std::move(children);
  out["folded"] = node.folded;
  return out;
}

// The keys and their order repeat those of to_json for a node, so a change to one must be made in
// the other. The whole recursion appends to a single string.
void append_json(std::string& out, const UsageNode& node) {
  out += "{\"name\":";
  vfs::append_json_string(out, node.name);  // in text form
  out += ",\"path\":";
  vfs::append_json_string(out, node.path);
  // The literal also opens the bytes field, so the number has to follow directly.
  out += node.is_dir ? ",\"is_dir\":true,\"bytes\":" : ",\"is_dir\":false,\"bytes\":";
  out += std::to_string(node.bytes);
  out += ",\"items\":";
  out += std::to_string(node.items);
  out += ",\"children\":[";
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i > 0) out += ',';
    append_json(out, node.children[i]);
  }
  out += "],\"folded\":";
  out += std::to_string(node.folded);
  out += '}';
}

Json answer_json(const Usage& usage) {
  std::string tree;
  append_json(tree, usage.root);
  Json out = Json::object();
  out["inventory"] = to_json(usage.inventory);
  out["root"] = core::raw_json(std::move(tree));
  return out;
}

Json to_json(const Usage& usage) {
  Json out = Json::object();
  out["inventory"] = to_json(usage.inventory);
  out["root"] = to_json(usage.root);
  return out;
}

}  // namespace tovrel::analysis
