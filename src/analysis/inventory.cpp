/*
 * Both public overloads run one shared walk, which differs only in where an entry goes: into the
 * result together with its path parts, or straight to the caller's sink. The walk lists a folder,
 * then visits the listing, counting entries and queueing real folders to be listed later. Failed
 * listings are noted and passed over, while a cancel or the entry limit ends the walk and decides
 * the final status.
 */
#include "analysis/inventory.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "vfs/walk.hpp"

namespace tovrel::analysis {

void Inventory::unreadable(std::string message) {
  if (errors.size() < kErrorLimit) errors.push_back(std::move(message));
  // Set even when the message is dropped: a 31st failure leaves 30 messages but still counts as
  // partial.
  status = "partial";
}

namespace {

// Why a walk stopped before its end.
enum class Stop { cancelled, entry_limit };

// The walk; entries go to `take` when one is given, else into the inventory with their parts.
Inventory walk(vfs::FileSystem& fs, const std::string& root, const std::shared_ptr<vfs::Progress>& shared,
               const EntrySink* take) {
  Inventory out;
  vfs::Progress& progress = *shared;
  // The listing keeps the back end and the progress alive for as long as an abandoned listing may still run.
  auto keep = fs.shared_from_this();
  // Captures by value only, since a listing that outlasts this call must not touch its locals.
  auto list = [keep, shared](const std::string& folder, const std::vector<std::string>&, std::stop_token stop) {
    shared->set_current(folder);
    return keep->list_dir(folder, stop);
  };
  auto visit = [&](const std::string&, std::vector<std::string>& parts, Result<std::vector<vfs::FileMeta>>&& listing,
                   vfs::walk::WalkQueue<std::vector<std::string>>& queue) -> std::expected<void, Stop> {
    if (progress.cancelled()) return std::unexpected(Stop::cancelled);
    if (!listing) {
      out.unreadable(listing.error().message);
      // Success here lets the walk go on with the folders still queued.
      return {};
    }
    for (auto& entry : *listing) {
      if (progress.cancelled()) return std::unexpected(Stop::cancelled);
      // Every entry taken counts in exactly one of the two counters.
      if (out.files + out.dirs >= kEntryLimit) return std::unexpected(Stop::entry_limit);
      // Stays empty with a sink, so the queue then carries empty parts too.
      std::vector<std::string> own;
      if (!take) {
        own = parts;
        own.push_back(entry.name);
      }
      // Must come before the entry is moved away below. Links to folders are counted as files and
      // not queued, so a link cycle cannot trap the walk.
      if (real_folder(entry)) {
        ++out.dirs;
        queue.push(entry.path, own);
      } else {
        ++out.files;
        out.bytes = saturating_add(out.bytes, entry.size);
      }
      if (take)
        (*take)(std::move(entry));
      else
        out.entries.push_back(Entry{std::move(entry), std::move(own)});
    }
    return {};
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> starts;
  starts.emplace_back(root, std::vector<std::string>{});
  auto ended =
      vfs::walk::walk_directories(std::move(starts), 1, std::move(list), std::move(visit), progress.stop_token());
  // An early end replaces "partial"; the messages gathered so far remain.
  if (!ended)
    out.status = ended.error() == Stop::cancelled ? "cancelled" : "entry_limit";
  else if (*ended == vfs::walk::WalkEnd::stopped)
    out.status = "cancelled";
  return out;
}

}  // namespace

Inventory inventory(vfs::FileSystem& fs, const std::string& root, const std::shared_ptr<vfs::Progress>& progress) {
  return walk(fs, root, progress, nullptr);
}

Inventory inventory(vfs::FileSystem& fs, const std::string& root, const std::shared_ptr<vfs::Progress>& progress,
                    const EntrySink& take) {
  return walk(fs, root, progress, &take);
}

Json to_json(const Inventory& inventory) {
  Json entries = Json::array();
  for (const auto& e : inventory.entries) {
    Json one = Json::object();
    one["file"] = vfs::to_json(e.file);
    one["parts"] = e.parts;
    entries.push_back(std::move(one));
  }
  Json out = Json::object();
  out["entries"] = std::move(entries);
  out["bytes"] = inventory.bytes;
  out["files"] = inventory.files;
  out["dirs"] = inventory.dirs;
  out["status"] = inventory.status;
  out["errors"] = inventory.errors;
  return out;
}

}  // namespace tovrel::analysis
