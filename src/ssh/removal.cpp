// Removing a source that a move copied elsewhere: entry by entry from a record taken before the copy,
// deepest first, so that nothing another client put there or changed meanwhile goes with it. A file
// or link goes only while it still looks as recorded (kind, size, time, mode and owners: all SFTP
// version 3 tells); a folder goes by RMDIR, which the server refuses while the folder holds anything.
// Each entry goes only while the folder holding it still resolves where it did when recorded: a folder
// on the way swapped for a link since then stops the removal, and what remains is kept and named.
//
// A record is one (path, stamp) pair per entry, the entry first and every folder before what it holds;
// the stamp is the JSON array [permissions with the type bits, size, modification time, uid, gid,
// resolved path of the entry's folder (as `text::text_of_bytes` writes it)], each of the first five null
// when the server did not say.
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "ssh/remote_fs.hpp"
#include "vfs/listed.hpp"
#include "vfs/posix.hpp"

namespace tovrel::ssh {

namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json stamp(const Attrs& attrs) {
  return nlohmann::json::array(
      {or_null(attrs.permissions), or_null(attrs.size), or_null(attrs.mtime), or_null(attrs.uid), or_null(attrs.gid)});
}

// A recorded stamp, read back.
struct Recorded {
  nlohmann::json attrs;  // the first five fields
  std::string folder;    // where the entry's folder resolved, in its text form
  bool is_folder = false;
};

std::optional<Recorded> read_stamp(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array() || value.size() != 6 || !value[5].is_string()) return std::nullopt;
  Recorded out;
  out.folder = value[5].get<std::string>();
  out.is_folder = value[0].is_number_unsigned() && (value[0].get<std::uint32_t>() & 0170000) == 0040000;
  value.erase(5);
  out.attrs = std::move(value);
  return out;
}

bool no_such_file(const SftpError& error) {
  return error.kind == SftpError::Kind::status && error.code == kFxNoSuchFile;
}

constexpr const char* kInvalidRecord = ": invalid source-removal record";

}  // namespace

Result<vfs::MoveSnapshot> RemoteSSHFS::prepare_move_removal(const std::string& path, std::stop_token stop) {
  // Where the source's folder resolves now; the folders below it resolve under it, as they are real
  // folders (not links) when recorded.
  const std::string folder = TRY(folder_of(path));
  auto real = sftp_->realpath(folder, stop);
  if (!real) return fail(describe("read", path, real.error()));
  vfs::MoveSnapshot out;
  struct Entry {
    std::string path, folder;
    Attrs attrs;
  };
  std::vector<Entry> stack{{path, *real, TRY(lstat(path, stop))}};
  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    if (entry.attrs.is_dir()) {
      const std::string inside = TRY(vfs::posix::join(entry.folder, vfs::posix::title(entry.path)));
      for (NameEntry& member : TRY(read_dir(entry.path, stop)))
        stack.push_back({TRY(vfs::posix::join(entry.path, member.name)), inside, std::move(member.attrs)});
    }
    auto text = stamp(entry.attrs);
    text.push_back(text::text_of_bytes(entry.folder));
    out.emplace_back(std::move(entry.path), text.dump());
  }
  return out;
}

Result<void> RemoteSSHFS::remove_moved(const std::string& path, bool, const vfs::MoveSnapshot& recorded,
                                       std::stop_token stop) {
  if (recorded.empty() || recorded.front().first != path) return fail(Error(host_ + kInvalidRecord));
  std::vector<Recorded> stamps;
  stamps.reserve(recorded.size());
  for (const auto& [at, then] : recorded) {
    auto read = read_stamp(then);
    if (!vfs::posix::is_within(at, path) || !read) return fail(Error(host_ + kInvalidRecord));
    stamps.push_back(std::move(*read));
  }

  vfs::KeptOriginals kept;
  for (std::size_t i = recorded.size(); i-- > 0;) {
    const std::string& at = recorded[i].first;
    const Recorded& then = stamps[i];
    const std::string folder = TRY(folder_of(at));
    // The entry's folder resolves where it did, checked with the look at the entry itself.
    auto sent = sftp_->send_batch({SftpClient::realpath_request(folder), SftpClient::lstat_request(at)}, stop);
    auto real = SftpClient::reply_of(sent[0], stop);
    auto found = SftpClient::reply_of(sent[1], stop);
    auto resolved = real ? SftpClient::name_of(*real) : SftpResult<std::string>(std::unexpected(real.error()));
    if (!resolved && !no_such_file(resolved.error())) return fail(describe("read", folder, resolved.error()));
    if (!resolved || text::text_of_bytes(*resolved) != then.folder) {
      // Everything not removed yet stays; the folder that leads elsewhere is named.
      kept.changed(folder);
      return kept.outcome(host_ + ":");
    }
    auto now = found ? SftpClient::attrs_of(*found) : SftpResult<Attrs>(std::unexpected(found.error()));
    if (!now) {
      if (no_such_file(now.error())) continue;
      return fail(describe("read", at, now.error()));
    }
    if (then.is_folder) {
      if (!now->is_dir()) {
        kept.changed(at);
        continue;
      }
      auto removed = sftp_->rmdir(at, stop);
      if (removed || no_such_file(removed.error())) continue;
      auto members = sftp_->read_dir(at, stop);
      if (!members || members->empty()) return fail(describe("delete", at, removed.error()));
      std::vector<std::string> inside;
      for (const NameEntry& member : *members) inside.push_back(TRY(vfs::posix::join(at, member.name)));
      kept.holds(at, inside);
      continue;
    }
    if (stamp(*now) != then.attrs) {
      kept.changed(at);
      continue;
    }
    auto removed = sftp_->remove(at, stop);
    if (!removed && !no_such_file(removed.error())) return fail(describe("delete", at, removed.error()));
  }
  return kept.outcome(host_ + ":");
}

}  // namespace tovrel::ssh
