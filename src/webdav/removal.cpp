// Removing a tree that was copied elsewhere (a moved source) or that an interrupted copy created: entry
// by entry from a record taken before, deepest first, so that nothing another client put there or
// changed meanwhile is deleted with it. WebDAV's one-request recursive DELETE is never used for this.
//
// A record is one (path, stamp) pair per entry; the stamp is the JSON array
// [is folder, size, modification time or null, entity tag or null].
#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "vfs/listed.hpp"
#include "vfs/posix.hpp"
#include "webdav/webdav_fs.hpp"

namespace tovrel::webdav {

namespace {

std::string stamp(const Listed& entry) {
  nlohmann::json value = nlohmann::json::array();
  value.push_back(entry.meta.is_dir);
  value.push_back(entry.meta.size);
  value.push_back(entry.meta.modified ? nlohmann::json(*entry.meta.modified) : nlohmann::json(nullptr));
  value.push_back(entry.etag ? nlohmann::json(*entry.etag) : nlohmann::json(nullptr));
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Stamp {
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
  std::optional<std::string> etag;

  bool strong() const { return etag && !etag->starts_with("W/"); }
  // Without a strong tag: the kind, size and time. (A weak tag is no measure: servers turn a file's
  // weak tag into a strong one once it is a moment old.)
  bool matches(const Listed& now) const {
    return now.meta.is_dir == is_dir && now.meta.size == size && now.meta.modified == modified;
  }
};

std::optional<Stamp> read_stamp(const std::string& text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array() || value.size() != 4) return std::nullopt;
  if (!value[0].is_boolean() || !value[1].is_number_unsigned()) return std::nullopt;
  if (!value[2].is_null() && !value[2].is_number_integer()) return std::nullopt;
  if (!value[3].is_null() && !value[3].is_string()) return std::nullopt;
  Stamp out;
  out.is_dir = value[0].get<bool>();
  out.size = value[1].get<std::uint64_t>();
  if (!value[2].is_null()) out.modified = value[2].get<std::int64_t>();
  if (!value[3].is_null()) out.etag = value[3].get<std::string>();
  return out;
}

std::string collection_of(const std::string& path) { return path == "/" ? path : path + "/"; }

// How a guarded request ended when it did not succeed: the entry is gone already (nothing to keep), or
// it is no longer the one recorded (it stays).
enum class Refused { none, gone, changed };

Refused refusal(const Error& error) {
  if (error.status == 404) return Refused::gone;
  if (error.status == 412) return Refused::changed;
  return Refused::none;
}

constexpr const char* kInvalidRecord = "WebDAV: invalid source-removal snapshot";

}  // namespace

Result<vfs::MoveSnapshot> WebDavFS::snapshot(const std::string& path, std::stop_token stop) const {
  vfs::MoveSnapshot out;
  std::vector<Listed> stack{TRY(resource(path, stop))};
  while (!stack.empty()) {
    Listed entry = std::move(stack.back());
    stack.pop_back();
    const std::string at = entry.meta.path.str();
    if (entry.meta.is_dir) {
      for (Listed& member : TRY(properties(collection_of(at), "1", stop)))
        if (member.meta.path != at) stack.push_back(std::move(member));
    }
    out.emplace_back(at, stamp(entry));
  }
  return out;
}

Result<vfs::MoveSnapshot> WebDavFS::prepare_move_removal(const std::string& path, std::stop_token stop) {
  return snapshot(TRY(writable_path(path)), stop);
}

Result<void> WebDavFS::remove_moved(const std::string& path, bool, const vfs::MoveSnapshot& recorded,
                                    std::stop_token stop) {
  return remove_recorded(TRY(writable_path(path)), recorded, stop);
}

Result<void> WebDavFS::cleanup_created(const std::string& path, std::stop_token stop) {
  const std::string top = TRY(writable_path(path));
  return remove_recorded(top, TRY(snapshot(top, stop)), stop);
}

Result<void> WebDavFS::remove_recorded(const std::string& top, const vfs::MoveSnapshot& recorded,
                                       std::stop_token stop) const {
  if (recorded.empty() || recorded.front().first != top) return fail(Error(kInvalidRecord));
  std::vector<std::pair<std::string, Stamp>> entries;
  entries.reserve(recorded.size());
  for (const auto& [at, text] : recorded) {
    auto read = read_stamp(text);
    if (!read || !vfs::posix::is_within(at, top) || TRY(clean_path(at)) != at) return fail(Error(kInvalidRecord));
    entries.emplace_back(at, std::move(*read));
  }

  std::vector<std::string> kept;   // what changed or appeared: the answer names these
  std::vector<std::string> stays;  // everything left in place, the folders that hold them included
  auto keep = [&](const std::string& at) {
    kept.push_back(at);
    stays.push_back(at);
  };
  // Sends a conditional DELETE; a refusal for a change keeps the entry.
  auto remove = [&](remote::HttpRequest request, const std::string& at) -> Result<void> {
    auto removed = mutation(std::move(request), stop);
    if (removed) return {};
    switch (refusal(removed.error())) {
      case Refused::gone: return {};
      case Refused::changed: keep(at); return {};
      case Refused::none: break;
    }
    return fail(std::move(removed).error());
  };

  for (auto at = entries.rbegin(); at != entries.rend(); ++at) {
    const auto& [path, then] = *at;
    if (!then.is_dir) {
      auto request = TRY(this->request("DELETE", path));
      if (then.strong()) {
        request.add("If-Match", *then.etag);
      } else {
        auto now = resource(path, stop);
        if (!now) {
          if (refusal(now.error()) == Refused::gone) continue;
          return fail(std::move(now).error());
        }
        if (!then.matches(*now)) {
          keep(path);
          continue;
        }
      }
      TRY(remove(std::move(request), path));
      continue;
    }

    // A folder goes only while it holds nothing, and (where the server tags folders) only while it is
    // the folder just listed empty.
    auto listed = properties(collection_of(path), "1", stop);
    if (!listed) {
      if (refusal(listed.error()) == Refused::gone) continue;
      return fail(std::move(listed).error());
    }
    const Listed* self = nullptr;
    bool empty = true;
    for (const Listed& entry : *listed) {
      if (entry.meta.path == path)
        self = &entry;
      else
        empty = false;
    }
    if (!self || !self->meta.is_dir) {
      keep(path);
      continue;
    }
    if (!empty) {
      // Members left in place above explain why; anything else in it appeared meanwhile.
      for (const Listed& entry : *listed) {
        const std::string member = entry.meta.path.str();
        if (member != path && std::find(stays.begin(), stays.end(), member) == stays.end()) keep(member);
      }
      stays.push_back(path);
      continue;
    }
    auto request = TRY(this->request("DELETE", collection_of(path)));
    if (self->etag && !self->etag->starts_with("W/")) request.add("If-Match", *self->etag);
    TRY(remove(std::move(request), path));
  }

  if (kept.empty()) return {};
  std::sort(kept.begin(), kept.end());
  std::string message = vfs::changed_entry(kept.front()).message + "; original kept";
  if (kept.size() > 1) message += " (with " + std::to_string(kept.size() - 1) + " more changed or new entries)";
  return fail(Error(std::move(message)));
}

}  // namespace tovrel::webdav
