#pragma once
// What the search leaves in the backend for the commands below it: the reference names handed out
// with search hits (so file commands can act on a tab's results) and the running search walks of the
// tabs (so closing a tab stops its walk). The search module fills both; this layer only keeps them.
//
// Each table has its own mutex, held only for one lookup or change, never across file-system work.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vfs/records.hpp"

namespace tovrel::state {

// The reference names of each tab: the owner (the search or opened collection that handed them out)
// and the entry recorded under each name. A tab's record is replaced by its next search.
class SearchReferences {
 public:
  // The tab's record becomes {owner, no names}.
  void start(const std::string& tab, const std::string& owner);
  // Records `name` -> `meta` when the tab's record is still `owner`'s; otherwise does nothing.
  void add(const std::string& tab, const std::string& owner, const std::string& name, const vfs::FileMeta& meta);
  // The entry recorded under `name` for the tab; none when the tab has no record or no such name.
  std::optional<vfs::FileMeta> find(std::string_view tab, std::string_view name) const;

 private:
  struct Record {
    std::string owner;
    std::unordered_map<std::string, vfs::FileMeta> names;
  };
  mutable std::mutex mu_;
  std::map<std::string, Record, std::less<>> tabs_;
};

// A search walk as the backend sees it: something a tab holds that can be told to stop.
class TabWalk {
 public:
  virtual ~TabWalk() = default;
  virtual void stop() = 0;
};

// The walk each tab keeps for reuse. The search reads and replaces entries under `lock()`.
class SearchWalks {
 public:
  using Map = std::map<std::string, std::shared_ptr<TabWalk>, std::less<>>;
  // The map while the returned lock is held.
  std::pair<std::unique_lock<std::mutex>, Map*> lock() { return {std::unique_lock(mu_), &walks_}; }
  // Removes the tab's walk and tells it to stop; nothing for a tab without one.
  void stop(std::string_view tab);

 private:
  std::mutex mu_;
  Map walks_;
};

}  // namespace tovrel::state
