// Removing a source that a move copied elsewhere: entry by entry from a record taken before the copy,
// deepest first, so that nothing another client put there or changed meanwhile goes with it. A file
// or link goes only while it still looks as recorded (kind, size, time, mode and owners: all SFTP
// version 3 tells); a folder goes by RMDIR, which the server refuses while the folder holds anything.
//
// A record is one (path, stamp) pair per entry, the entry first and every folder before what it holds;
// the stamp is the JSON array [permissions with the type bits, size, modification time, uid, gid], each
// null when the server did not say.
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "ssh/remote_fs.hpp"
#include "vfs/listed.hpp"
#include "vfs/posix.hpp"

namespace tovrel::ssh {

namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string stamp(const Attrs& attrs) {
  return nlohmann::json::array({or_null(attrs.permissions), or_null(attrs.size), or_null(attrs.mtime),
                                or_null(attrs.uid), or_null(attrs.gid)})
      .dump();
}

bool is_folder_stamp(const std::string& text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  return !value.is_discarded() && value.is_array() && !value.empty() && value[0].is_number_unsigned() &&
         (value[0].get<std::uint32_t>() & 0170000) == 0040000;
}

bool no_such_file(const SftpError& error) {
  return error.kind == SftpError::Kind::status && error.code == kFxNoSuchFile;
}

constexpr const char* kInvalidRecord = ": invalid source-removal record";

}  // namespace

Result<vfs::MoveSnapshot> RemoteSSHFS::prepare_move_removal(const std::string& path, std::stop_token stop) {
  vfs::MoveSnapshot out;
  std::vector<std::pair<std::string, Attrs>> stack{{path, TRY(lstat(path, stop))}};
  while (!stack.empty()) {
    auto [at, attrs] = std::move(stack.back());
    stack.pop_back();
    if (attrs.is_dir()) {
      for (NameEntry& entry : TRY(read_dir(at, stop)))
        stack.emplace_back(TRY(vfs::posix::join(at, entry.name)), std::move(entry.attrs));
    }
    out.emplace_back(at, stamp(attrs));
  }
  return out;
}

Result<void> RemoteSSHFS::remove_moved(const std::string& path, bool, const vfs::MoveSnapshot& recorded,
                                       std::stop_token stop) {
  if (recorded.empty() || recorded.front().first != path) return fail(Error(host_ + kInvalidRecord));
  for (const auto& [at, then] : recorded)
    if (!vfs::posix::is_within(at, path)) return fail(Error(host_ + kInvalidRecord));

  vfs::KeptOriginals kept;
  for (auto entry = recorded.rbegin(); entry != recorded.rend(); ++entry) {
    const auto& [at, then] = *entry;
    if (is_folder_stamp(then)) {
      auto removed = sftp_->rmdir(at, stop);
      if (removed || no_such_file(removed.error())) continue;
      auto now = sftp_->lstat(at, stop);
      if (!now && no_such_file(now.error())) continue;
      if (now && !now->is_dir()) {
        kept.changed(at);
        continue;
      }
      auto members = sftp_->read_dir(at, stop);
      if (!members || members->empty()) return fail(describe("delete", at, removed.error()));
      std::vector<std::string> inside;
      for (const NameEntry& member : *members) inside.push_back(TRY(vfs::posix::join(at, member.name)));
      kept.holds(at, inside);
      continue;
    }
    auto now = sftp_->lstat(at, stop);
    if (!now) {
      if (no_such_file(now.error())) continue;
      return fail(describe("read", at, now.error()));
    }
    if (stamp(*now) != then) {
      kept.changed(at);
      continue;
    }
    auto removed = sftp_->remove(at, stop);
    if (!removed && !no_such_file(removed.error())) return fail(describe("delete", at, removed.error()));
  }
  return kept.outcome(host_ + ":");
}

}  // namespace tovrel::ssh
