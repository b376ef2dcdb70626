// Changing the server: new folders and empty files, deleting files and trees, moves, and the guarded
// removal of a moved source. FTP has no conditional commands, so every destructive step first looks at
// the entry again and stops, leaving what remains in place, when it is not what the caller expects or
// what was recorded before a copy. Trees are walked with explicit work lists, never by recursion.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "ftp/ftp_fs.hpp"
#include "ftp/paths.hpp"
#include "transfer/streamed.hpp"
#include "vfs/listed.hpp"
#include "vfs/posix.hpp"

namespace tovrel::ftp {

namespace {

bool is_real_folder(const vfs::FileMeta& meta) { return meta.is_dir && !meta.is_symlink; }

// A recorded stamp read back: whether it reads as one, and what it says of a folder.
struct RecordedFolder {
  bool is_dir = false;
  bool is_symlink = false;
  std::optional<std::string> identity;
};

std::optional<RecordedFolder> read_stamp(const std::string& text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array() || value.size() != 5) return std::nullopt;
  if (!value[0].is_boolean() || !value[1].is_boolean() || !value[2].is_number_unsigned()) return std::nullopt;
  if (!value[3].is_null() && !value[3].is_number_integer()) return std::nullopt;
  if (!value[4].is_null() && !value[4].is_string()) return std::nullopt;
  RecordedFolder out;
  out.is_dir = value[0].get<bool>();
  out.is_symlink = value[1].get<bool>();
  if (value[4].is_string()) out.identity = value[4].get<std::string>();
  return out;
}

// Whether two stamps of one path tell the same entry. A real folder's time and size change with what
// it holds, so a folder is compared by its kind and identity only, as its removal checks it.
bool same_stamp(const std::string& then, const std::string& now) {
  if (then == now) return true;
  const auto before = read_stamp(then);
  const auto after = read_stamp(now);
  if (!before || !after || !before->is_dir || before->is_symlink || !after->is_dir || after->is_symlink) return false;
  return before->identity == after->identity;
}

// The paths of two sorted snapshots whose entries differ: changed, new or gone.
std::vector<std::string> changed_entries(const vfs::MoveSnapshot& then, const vfs::MoveSnapshot& now) {
  std::vector<std::string> out;
  auto a = then.begin();
  auto b = now.begin();
  while (a != then.end() || b != now.end()) {
    if (b == now.end() || (a != then.end() && a->first < b->first)) {
      out.push_back((a++)->first);
    } else if (a == then.end() || b->first < a->first) {
      out.push_back((b++)->first);
    } else {
      if (!same_stamp(a->second, b->second)) out.push_back(a->first);
      ++a;
      ++b;
    }
  }
  return out;
}

}  // namespace

std::string stamp(const vfs::FileMeta& meta) {
  nlohmann::json value = nlohmann::json::array();
  value.push_back(meta.is_dir);
  value.push_back(meta.is_symlink);
  value.push_back(meta.size);
  value.push_back(meta.modified ? nlohmann::json(*meta.modified) : nlohmann::json(nullptr));
  value.push_back(meta.identity ? nlohmann::json(meta.identity->text()) : nlohmann::json(nullptr));
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> FtpFS::mutate(std::string_view verb, const std::string& path, std::initializer_list<std::uint16_t> codes,
                           std::stop_token stop) {
  protocol::Session session = TRY(this->session(stop));
  const std::string native = TRY(protocol::Session::native(home_, path));
  auto done = [&]() -> Result<void> {
    TRY(protocol::Reply::expect(TRY(session.command(verb, native, stop)), codes, verb));
    return {};
  };
  return track(done());
}

Result<vfs::MoveSnapshot> FtpFS::snapshot(const std::string& path, std::stop_token stop) {
  vfs::MoveSnapshot out;
  std::vector<vfs::FileMeta> stack{TRY(meta(path, stop))};
  while (!stack.empty()) {
    vfs::FileMeta entry = std::move(stack.back());
    stack.pop_back();
    if (is_real_folder(entry))
      for (vfs::FileMeta& child : TRY(list_dir(entry.path.str(), stop))) stack.push_back(std::move(child));
    out.emplace_back(entry.path.str(), stamp(entry));
  }
  return out;
}

Result<void> FtpFS::create_dir(const std::string& path, std::stop_token stop) {
  const std::string cleaned = TRY(writable(path));
  TRY(absent(cleaned, stop));
  return mutate("MKD", cleaned, {257}, stop);
}

Result<void> FtpFS::create_file(const std::string& path, const std::optional<std::string>& template_path,
                                std::stop_token stop) {
  if (template_path) return fail(Error(unsupported()));
  auto writer = TRY(get_writer(path, stop));
  return writer->shutdown(stop);
}

Result<void> FtpFS::delete_item(const std::string& path, bool recursive, std::stop_token stop) {
  const std::string cleaned = TRY(writable(path));
  const vfs::FileMeta top = TRY(meta(cleaned, stop));
  if (is_real_folder(top) != recursive) return fail(Error("FTP: entry type changed; refresh before deleting"));
  struct Item {
    std::string path;
    bool listed = false;
  };
  std::vector<Item> work{{cleaned, false}};
  while (!work.empty()) {
    Item item = std::move(work.back());
    work.pop_back();
    if (item.listed) {
      TRY(mutate("RMD", item.path, {250}, stop));
      continue;
    }
    const vfs::FileMeta entry = TRY(meta(item.path, stop));
    if (!is_real_folder(entry)) {
      TRY(mutate("DELE", item.path, {250}, stop));
      continue;
    }
    auto children = TRY(list_dir(item.path, stop));
    work.push_back({item.path, true});
    for (vfs::FileMeta& child : children) work.push_back({child.path.str(), false});
  }
  return {};
}

Result<void> FtpFS::move_item(const std::string& from, const std::string& to,
                              const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  const std::string source = TRY(clean_path(from));
  const std::string destination = TRY(clean_path(to));
  if (vfs::posix::is_within(destination, source)) return fail(Error("FTP: cannot move an entry inside itself"));
  const transfer::Side side{*this, ""};
  return transfer::move_entry(side, source, side, destination, progress, stop);
}

Result<vfs::MoveSnapshot> FtpFS::prepare_move_removal(const std::string& path, std::stop_token stop) {
  return snapshot(path, stop);
}

Result<void> FtpFS::remove_moved(const std::string& path, bool, const vfs::MoveSnapshot& recorded,
                                 std::stop_token stop) {
  const std::string cleaned = TRY(writable(path));
  vfs::MoveSnapshot now = TRY(snapshot(cleaned, stop));
  vfs::MoveSnapshot then = recorded;
  std::sort(now.begin(), now.end());
  std::sort(then.begin(), then.end());
  if (now != then) {
    // Nothing goes; the answer names what changed, appeared or went meanwhile.
    auto changed = changed_entries(then, now);
    if (changed.empty()) return fail(Error("FTP: source changed during copying; originals kept"));
    return fail(vfs::originals_kept(std::move(changed)));
  }

  for (auto at = recorded.rbegin(); at != recorded.rend(); ++at) {
    const auto& [entry_path, recorded_stamp] = *at;
    const vfs::FileMeta entry = TRY(meta(entry_path, stop));
    if (!is_real_folder(entry)) {
      if (stamp(entry) != recorded_stamp)
        return fail(Error("FTP: source changed during copying; remaining originals kept"));
      TRY(mutate("DELE", entry_path, {250}, stop));
      continue;
    }
    const auto folder = read_stamp(recorded_stamp);
    if (!folder) return fail(Error("FTP: invalid source-removal snapshot"));
    const bool same = folder->is_dir && !folder->is_symlink &&
                      (!folder->identity || (entry.identity && entry.identity->text() == *folder->identity));
    if (!same) return fail(Error("FTP: source folder changed; remaining originals kept"));
    if (!TRY(list_dir(entry_path, stop)).empty())
      return fail(Error("FTP: new source entries appeared; remaining originals kept"));
    TRY(mutate("RMD", entry_path, {250}, stop));
  }
  return {};
}

Result<void> FtpFS::cleanup_created(const std::string& path, std::stop_token) {
  return fail(Error("FTP: automatic rollback cannot conditionally delete " + path +
                    "; refresh and inspect this copy\u2019s outputs"));
}

}  // namespace tovrel::ftp
