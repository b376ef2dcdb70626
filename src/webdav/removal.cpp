// Removing a tree that was copied elsewhere (a moved source) or that an interrupted copy created: entry
// by entry from a record taken before, deepest first, so that nothing another client put there or
// changed meanwhile is deleted with it. WebDAV's one-request recursive DELETE is never used for this.
//
// A folder's DELETE removes whatever it holds when the request arrives, and servers tag folders weakly or
// not at all, so no condition of its own can refuse it. Where the server takes locks, a folder is
// therefore locked (exclusive, the whole depth) before its last emptiness check and deleted with the lock
// token: another client's late PUT or MKCOL into it is refused while it is checked and removed. Where
// the server takes none, an emptied folder is left in place.
//
// A record is one (path, stamp) pair per entry; the stamp is the JSON array
// [is folder, size, modification time or null, entity tag or null].
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/text.hpp"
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

// An exclusive write lock on a resource and everything below it. The timeout frees the folder soon
// when this client dies between the lock and the removal.
constexpr std::string_view kLockBody =
    R"(<?xml version="1.0" encoding="utf-8"?><d:lockinfo xmlns:d="DAV:"><d:lockscope><d:exclusive/>)"
    R"(</d:lockscope><d:locktype><d:write/></d:locktype></d:lockinfo>)";
constexpr const char* kLockTimeout = "Second-120";

// Whether the server takes write locks: a "2" among the compliance classes of its DAV header fields
// for that resource. A server that refuses OPTIONS announces nothing.
Result<bool> offers_locks(const WebDavFS& dav, const std::string& collection, std::stop_token stop) {
  auto answer = dav.send(TRY(dav.request("OPTIONS", collection)), stop);
  if (!answer) {
    if (answer.error().status == 405 || answer.error().status == 501) return false;
    return fail(std::move(answer).error());
  }
  for (const remote::HttpHeader& field : answer->headers()) {
    if (!remote::ascii_iequal(field.name, "DAV")) continue;
    std::string_view rest = field.value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (text::trim(rest.substr(0, comma)) == "2") return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

// A folder's lock as the LOCK request ended: held (with its token), the folder gone, or refused
// because another client holds a lock on it or on something in it.
struct FolderLock {
  enum class State { held, gone, refused } state = State::refused;
  std::string token;  // the Coded-URL, "<opaquelocktoken:...>"
};

// Locks an existing folder: "If-Match: *" keeps the LOCK from creating a resource where the folder
// has gone meanwhile.
Result<FolderLock> lock_folder(const WebDavFS& dav, const std::string& collection, std::stop_token stop) {
  auto request = TRY(dav.request("LOCK", collection));
  request.add("Depth", "infinity");
  request.add("Timeout", kLockTimeout);
  request.add("If-Match", "*");
  request.add("Content-Type", "application/xml; charset=utf-8");
  request.body = remote::HttpBody::bytes(std::string(kLockBody));
  auto answer = dav.send(std::move(request), stop);
  if (!answer) {
    const auto status = answer.error().status;
    if (status == 404) return FolderLock{FolderLock::State::gone, {}};
    if (status == 423) return FolderLock{FolderLock::State::refused, {}};
    if (status != 412) return fail(std::move(answer).error());
    // The condition failed: gone, or a server that reads "If-Match: *" otherwise, whose folder stays.
    auto found = dav.resource(collection, stop);
    if (!found && found.error().status == 404) return FolderLock{FolderLock::State::gone, {}};
    if (!found) return fail(std::move(found).error());
    return FolderLock{FolderLock::State::refused, {}};
  }
  // A Multi-Status answer reports a member locked by someone else: no lock was granted.
  const auto token = answer->header("Lock-Token");
  if (answer->status() == 207 || !token) return FolderLock{FolderLock::State::refused, {}};
  std::string coded(text::trim(*token));
  if (!coded.starts_with("<")) coded = "<" + coded + ">";
  return FolderLock{FolderLock::State::held, std::move(coded)};
}

// Gives up a lock taken above. Failing that, it runs out by itself.
void unlock_folder(const WebDavFS& dav, const std::string& collection, const std::string& token, std::stop_token stop) {
  auto request = dav.request("UNLOCK", collection);
  if (!request) return;
  request->add("Lock-Token", token);
  (void)dav.mutation(std::move(*request), stop);  // the timeout frees the folder all the same
}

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

  vfs::KeptOriginals kept;
  std::optional<bool> locks;   // whether the server takes locks, asked at the first folder
  bool left_unlocked = false;  // whether an emptied folder stays for want of locks
  // Sends a conditional DELETE; a refusal for a change keeps the entry. False when it stays.
  auto remove = [&](remote::HttpRequest request, const std::string& at) -> Result<bool> {
    auto removed = mutation(std::move(request), stop);
    if (removed) return true;
    switch (refusal(removed.error())) {
      case Refused::gone: return true;
      case Refused::changed: kept.changed(at); return false;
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
          kept.changed(path);
          continue;
        }
      }
      (void)TRY(remove(std::move(request), path));  // a file that stays is named already
      continue;
    }

    // A folder goes only while it holds nothing, and only under a lock that keeps anything from
    // arriving between the check and the removal.
    const std::string collection = collection_of(path);
    auto request = TRY(this->request("DELETE", collection));
    const std::string address = TRY(url(collection));
    if (!locks) locks = TRY(offers_locks(*this, collection_of(top), stop));
    FolderLock lock;
    if (*locks) {
      lock = TRY(lock_folder(*this, collection, stop));
      if (lock.state == FolderLock::State::gone) continue;
      if (lock.state == FolderLock::State::refused) {
        kept.changed(path);
        continue;
      }
    }
    auto release = [&] {
      if (lock.state == FolderLock::State::held) unlock_folder(*this, collection, lock.token, stop);
    };
    auto listed = properties(collection, "1", stop);
    if (!listed) {
      release();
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
      release();
      kept.changed(path);
      continue;
    }
    if (!empty) {
      release();
      std::vector<std::string> members;
      for (const Listed& entry : *listed)
        if (entry.meta.path != path) members.push_back(entry.meta.path.str());
      kept.holds(path, members);
      continue;
    }
    if (!*locks) {
      left_unlocked = true;
      kept.stays(path);
      continue;
    }
    request.add("If", "<" + address + "> (" + lock.token + ")");
    if (self->etag && !self->etag->starts_with("W/")) request.add("If-Match", *self->etag);
    // A folder kept for a failed condition still holds the lock.
    auto removed = remove(std::move(request), path);
    if (!removed || !*removed) release();
    if (!removed) return fail(std::move(removed).error());
  }

  if (!kept.any_changed() && left_unlocked)
    return fail(Error("WebDAV: the server offers no locks, so the emptied folder " + top +
                      " was left in place; original kept"));
  return kept.outcome();
}

}  // namespace tovrel::webdav
