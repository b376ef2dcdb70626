// Removing a source that a move copied elsewhere: item by item from a record taken before the copy,
// deepest first, so that nothing another client put there or changed meanwhile goes to the trash with
// it. Drive has no conditional changes, so each item is compared with a listing of its folder made
// during the removal (one per folder), and a folder goes only once a listing made just before shows it
// empty.
//
// A record is one (path, stamp) pair per item, the item first and every folder before what it holds;
// the stamp is the JSON array [id, kind, size, modification time or null].
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "gdrive/drive_fs.hpp"
#include "vfs/listed.hpp"
#include "vfs/posix.hpp"

namespace tovrel::gdrive {

namespace {

// A folder whose members the record holds: not a shortcut, which goes as itself.
bool holds_members(const Node& n) { return n.kind == NodeKind::Folder && !n.shortcut; }

std::string stamp(const Node& n) {
  return nlohmann::json::array({n.id, static_cast<int>(n.kind), n.size,
                                n.modified ? nlohmann::json(*n.modified) : nlohmann::json(nullptr)})
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A folder's own time moves as its members change, so a folder is the one recorded while its id and
// kind are; an item of any other kind while everything is.
bool same_item(const std::string& recorded, const Node& now) {
  const std::string current = stamp(now);
  if (!holds_members(now)) return current == recorded;
  const auto then = nlohmann::json::parse(recorded, nullptr, false);
  const auto here = nlohmann::json::parse(current);
  return !then.is_discarded() && then.is_array() && then.size() == 4 && then[0] == here[0] && then[1] == here[1];
}

constexpr const char* kInvalidRecord = "Google Drive: invalid source-removal record";

}  // namespace

Result<vfs::MoveSnapshot> GoogleDriveFS::prepare_move_removal(const std::string& path, std::stop_token stop) {
  vfs::MoveSnapshot out;
  std::vector<std::pair<std::string, Node>> stack{{path, TRY(entry_of(path, stop)).second}};
  while (!stack.empty()) {
    auto [at, item] = std::move(stack.back());
    stack.pop_back();
    if (holds_members(item)) {
      TRY(load(item, true, stop));
      for (auto& [name, member] : cache_.entries(item.target).value_or(Entries{}))
        stack.emplace_back(TRY(vfs::posix::join(at, name)), std::move(member));
    }
    out.emplace_back(at, stamp(item));
  }
  return out;
}

Result<void> GoogleDriveFS::remove_moved(const std::string& path, bool, const vfs::MoveSnapshot& recorded,
                                         std::stop_token stop) {
  if (recorded.empty() || recorded.front().first != path) return tovrel::fail(Error(kInvalidRecord));
  for (const auto& [at, then] : recorded)
    if (!vfs::posix::is_within(at, path)) return tovrel::fail(Error(kInvalidRecord));

  vfs::KeptOriginals kept;
  std::set<std::string> listed;  // folders listed afresh during this removal
  for (auto entry = recorded.rbegin(); entry != recorded.rend(); ++entry) {
    const auto& [at, then] = *entry;
    auto [parent_path, name] = TRY(split(at));
    const Node parent = TRY(resolve(parent_path, stop));
    if (listed.insert(parent.target).second) TRY(load(parent, true, stop));
    auto now = cache_.lookup(parent.target, name);
    if (!now) continue;  // gone meanwhile: nothing of it is left to remove
    if (!same_item(then, *now)) {
      kept.changed(at);
      continue;
    }
    if (holds_members(*now)) {
      TRY(load(*now, true, stop));
      listed.insert(now->target);
      const Entries members = cache_.entries(now->target).value_or(Entries{});
      if (!members.empty()) {
        std::vector<std::string> inside;
        for (const auto& [member, item] : members) inside.push_back(TRY(vfs::posix::join(at, member)));
        kept.holds(at, inside);
        continue;
      }
    }
    TRY(trash_node(parent, *now, stop));
  }
  return kept.outcome();
}

}  // namespace tovrel::gdrive
