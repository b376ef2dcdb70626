/*
 * Both tables are keyed by tab. Names are accepted only from the owner start() last set, so late
 * hits of a replaced search are dropped, and find() hands out a copy that outlives the record.
 */
#include "state/search_slots.hpp"

namespace tovrel::state {

void SearchReferences::start(const std::string& tab, const std::string& owner) {
  std::lock_guard lock(mu_);
  tabs_.insert_or_assign(tab, Record{owner, {}});
}

void SearchReferences::add(const std::string& tab, const std::string& owner, const std::string& name,
                           const vfs::FileMeta& meta) {
  std::lock_guard lock(mu_);
  auto it = tabs_.find(tab);
  if (it == tabs_.end() || it->second.owner != owner) return;
  it->second.names.insert_or_assign(name, meta);
}

std::optional<vfs::FileMeta> SearchReferences::find(std::string_view tab, std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = tabs_.find(tab);
  if (it == tabs_.end()) return std::nullopt;
  auto hit = it->second.names.find(std::string(name));
  if (hit == it->second.names.end()) return std::nullopt;
  return hit->second;
}

void SearchWalks::stop(std::string_view tab) {
  std::shared_ptr<TabWalk> walk;
  {
    std::lock_guard lock(mu_);
    auto it = walks_.find(tab);
    if (it == walks_.end()) return;
    walk = std::move(it->second);
    walks_.erase(it);
  }
  // Called with mu_ released, so a slow stop() holds up no other tab; the moved pointer keeps the
  // walk alive after its erasure.
  walk->stop();
}

}  // namespace tovrel::state
