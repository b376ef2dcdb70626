#include "platform/leftovers.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "platform/fd.hpp"
#include "platform/native_path.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"
#include "platform/remove_tree.hpp"

namespace tovrel::platform::leftovers {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStart = ".tovrel-";
constexpr std::string_view kListSuffix = ".list";
// Past this many local records the list is rewritten with only those whose entries are still there.
constexpr std::size_t kCompactAfter = 4096;
// A settled upload rewrites the list at once while it holds no more local records than this.
constexpr std::size_t kSmallRewrite = 64;

// A work entry made on the local disk; one about to be made (a file) has neither device nor inode.
struct Local {
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;

  bool pending() const { return device == 0 && inode == 0; }
};

// What this process recorded, and its list file when it keeps one.
struct Notes {
  std::mutex mu;
  std::vector<Local> local;                                              // since the list was last rewritten
  std::map<std::pair<std::string, std::string>, ServerWork> on_servers;  // by server and path
  std::shared_ptr<Fd> list;
  std::string list_path;
  fs::path lists;  // the folder of every process's list
  std::size_t compact_at = kCompactAfter;
};

Notes& notes() {
  static Notes* n = new Notes;  // lives until the process ends: jobs may end during exit
  return *n;
}

std::atomic<std::uint64_t> list_number{0};

// Records are separated by NUL: "L\t<device>\t<inode>\t<path>" for the local disk and
// "S\t<uid>\t<made>\t<server>\t<path>" for a server ("U\t<uid>\t<made>\t<size>\t<server>\t<path>" with a
// size).
std::string local_record(const Local& l) {
  if (l.pending()) return "P\t" + l.path + '\0';
  return "L\t" + std::to_string(l.device) + "\t" + std::to_string(l.inode) + "\t" + l.path + '\0';
}

std::string server_record(const std::string& server, const ServerWork& w) {
  if (w.size != 0)
    return "U\t" + std::to_string(w.uid) + "\t" + std::to_string(w.made) + "\t" + std::to_string(w.size) + "\t" +
           server + "\t" + w.path + '\0';
  return "S\t" + std::to_string(w.uid) + "\t" + std::to_string(w.made) + "\t" + server + "\t" + w.path + '\0';
}

void append(const std::shared_ptr<Fd>& list, const std::string& record) {
  // A lost record: that leftover is not swept.
  (void)write_all(list->get(), std::as_bytes(std::span(record.data(), record.size())));
}

// Whether the local entry is still the one recorded (one about to be made: whether its name is taken).
bool still_there(const Local& l) {
  struct ::stat st {};
  return ::lstat(l.path.c_str(), &st) == 0 && (l.pending() || (st.st_dev == l.device && st.st_ino == l.inode));
}

// Rewrites the list with the local entries still there and the unsettled work on servers. Under the lock.
void rewrite(Notes& n) {
  std::erase_if(n.local, [](const Local& l) { return !still_there(l); });
  if (!n.list) return;
  std::string all;
  for (const auto& l : n.local) all += local_record(l);
  for (const auto& [key, w] : n.on_servers) all += server_record(key.first, w);
  if (::ftruncate(n.list->get(), 0) != 0) return;
  append(n.list, all);
}

// A process whose made entries are all gone needs no list: it goes at exit. One that left some keeps
// it for the next start, which sweeps them. Made with the process's first list.
struct ListAtExit {
  ~ListAtExit() {
    auto& n = notes();
    std::lock_guard lock(n.mu);
    if (n.list_path.empty()) return;
    std::erase_if(n.local, [](const Local& l) { return !still_there(l); });
    if (n.local.empty() && n.on_servers.empty()) ::unlink(n.list_path.c_str());
  }
};

std::optional<long> number_at(std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// What /proc says of a process: its state letter and its start in clock ticks since the boot.
struct Started {
  char state = '?';
  std::int64_t ticks = 0;
};

// Fails with the system's error when the process cannot be read (ENOENT: there is none).
Result<Started> started(long pid) {
  auto stat = TRY(read_whole_file("/proc/" + std::to_string(pid) + "/stat"));
  auto close = stat.rfind(')');
  if (close == std::string::npos) return fail(Error("unreadable process status"));
  // The fields after the command's name, from the state (the third); the start is the twenty-second.
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  std::size_t at = 0;
  while (fields.size() < 20 && at < rest.size()) {
    while (at < rest.size() && rest[at] == ' ') ++at;
    std::size_t end = rest.find(' ', at);
    if (end == std::string_view::npos) end = rest.size();
    fields.push_back(rest.substr(at, end - at));
    at = end;
  }
  if (fields.size() < 20 || fields[0].empty()) return fail(Error("unreadable process status"));
  auto ticks = number_at(fields[19]);
  if (!ticks) return fail(Error("unreadable process status"));
  return Started{fields[0][0], *ticks};
}

}  // namespace

namespace {

// The id of this process, asked of the system once (again in a child made by fork): a copy of many
// small files names one work file each.
std::atomic<pid_t> own_pid{0};

pid_t this_process() {
  pid_t pid = own_pid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static const bool forgotten_in_children = ::pthread_atfork(nullptr, nullptr, [] { own_pid.store(0); }) == 0;
  pid = ::getpid();
  if (forgotten_in_children) own_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

}  // namespace

std::string work_name(std::string_view kind) {
  return std::string(kStart) + std::string(kind) + "-" + std::to_string(this_process()) + "-" + random_suffix();
}

namespace {

// This machine as the work names it makes on other machines' disks tell it: a digest of its machine id
// (never the id itself, which is not for other hosts to read) and one of the id of its current boot.
struct Machine {
  std::string id;
  std::string boot;
};

std::string first_line(const char* path) {
  auto text = read_whole_file(path, 4096);
  if (!text) return {};
  auto end = text->find_first_of("\n\r ");
  return end == std::string::npos ? *text : text->substr(0, end);
}

const std::optional<Machine>& this_machine() {
  static const std::optional<Machine> machine = []() -> std::optional<Machine> {
    std::string id = first_line("/etc/machine-id");
    if (id.empty()) id = first_line("/var/lib/dbus/machine-id");
    std::string boot = first_line("/proc/sys/kernel/random/boot_id");
    if (id.empty() || boot.empty()) return std::nullopt;
    return Machine{core::sha256_hex("tovrel work files of " + id).substr(0, 16),
                   core::sha256_hex("tovrel boot " + boot).substr(0, 8)};
  }();
  return machine;
}

}  // namespace

std::string stamped_work_name(std::string_view kind) {
  const auto& machine = this_machine();
  auto self = started(::getpid());
  if (!machine || !self) return work_name(kind);
  return std::string(kStart) + std::string(kind) + "-" + std::to_string(::getpid()) + "-" + machine->id + "." +
         machine->boot + "." + std::to_string(::geteuid()) + "." + std::to_string(self->ticks) + "-" + random_suffix();
}

namespace {

std::optional<std::uint64_t> unsigned_at(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The records of a list. A record cut short by the end of its process, or of an earlier form, is left out.
struct Records {
  std::vector<Local> local;
  std::vector<std::pair<std::string, ServerWork>> on_servers;

  std::string text() const {
    std::string all;
    for (const auto& l : local) all += local_record(l);
    for (const auto& [server, w] : on_servers) all += server_record(server, w);
    return all;
  }
  bool empty() const { return local.empty() && on_servers.empty(); }
};

// `record` cut at its first `count` tabs; the last piece keeps the rest.
std::vector<std::string_view> fields(std::string_view record, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() < count) {
    auto tab = record.find('\t');
    if (tab == std::string_view::npos) return {};
    out.push_back(record.substr(0, tab));
    record.remove_prefix(tab + 1);
  }
  out.push_back(record);
  return out;
}

Records parse(std::string_view text) {
  Records out;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\0', start);
    if (end == std::string_view::npos) break;
    std::string_view record = text.substr(start, end - start);
    start = end + 1;
    if (auto p = fields(record, 1); p.size() == 2 && p[0] == "P" && p[1].starts_with('/')) {
      out.local.push_back({0, 0, std::string(p[1])});
    } else if (auto f = fields(record, 3); f.size() == 4 && f[0] == "L" && f[3].starts_with('/')) {
      auto device = unsigned_at(f[1]), inode = unsigned_at(f[2]);
      if (device && inode)
        out.local.push_back({static_cast<dev_t>(*device), static_cast<ino_t>(*inode), std::string(f[3])});
    } else if (auto g = fields(record, 4); g.size() == 5 && g[0] == "S" && !g[3].empty() && !g[4].empty()) {
      auto uid = unsigned_at(g[1]);
      auto made = number_at(g[2]);
      if (uid && made && *uid <= UINT32_MAX)
        out.on_servers.emplace_back(std::string(g[3]),
                                    ServerWork{std::string(g[4]), static_cast<std::uint32_t>(*uid), *made});
    } else if (auto u = fields(record, 5); u.size() == 6 && u[0] == "U" && !u[4].empty() && !u[5].empty()) {
      auto uid = unsigned_at(u[1]);
      auto made = number_at(u[2]);
      auto size = unsigned_at(u[3]);
      if (uid && made && size && *uid <= UINT32_MAX)
        out.on_servers.emplace_back(std::string(u[4]),
                                    ServerWork{std::string(u[5]), static_cast<std::uint32_t>(*uid), *made, *size});
    }
  }
  // A file recorded as made needs no record of its making.
  std::set<std::string_view> made;
  for (const auto& l : out.local)
    if (!l.pending()) made.insert(l.path);
  std::erase_if(out.local, [&](const Local& l) { return l.pending() && made.contains(l.path); });
  return out;
}

// Removes a recorded local entry that is still the one made and this user's: a folder through its open
// handle, never following a link. False when there is nothing of it to remove.
Result<bool> remove_local(const Local& l) {
  auto slash = l.path.rfind('/');
  if (slash == std::string::npos || slash + 1 == l.path.size()) return false;
  const std::string folder = slash == 0 ? std::string("/") : l.path.substr(0, slash);
  const std::string name = l.path.substr(slash + 1);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(Error(text::lossy_utf8(folder) + ": " + os_error_text(errno), errno));
  }
  Fd dir(fd);
  struct ::stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return fail(Error(text::lossy_utf8(l.path) + ": " + os_error_text(errno), errno));
  }
  // Another entry under the recorded name, whoever put it there, is not a leftover. A file whose making
  // was recorded but not its identity goes only as a regular file of this user's with no other name.
  if (st.st_uid != ::geteuid()) return false;
  if (l.pending() ? !S_ISREG(st.st_mode) || st.st_nlink != 1 : st.st_dev != l.device || st.st_ino != l.inode)
    return false;
  if (S_ISDIR(st.st_mode)) {
    auto removed = filesystem::remove_folder_at(dir.get(), name, l.device, l.inode);
    if (!removed)
      return fail(Error(text::lossy_utf8(l.path) + ": " + removed.error().message, removed.error().os_code));
  } else if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return fail(Error(text::lossy_utf8(l.path) + ": " + os_error_text(errno), errno));
  }
  return true;
}

// A list of a process that ended, open and locked: it is read whole with `read`, and `keep` rewrites it
// with what stays (removing it when nothing does).
class EndedList {
 public:
  static std::optional<EndedList> open(const fs::path& path) {
    if (!path.filename().string().ends_with(kListSuffix)) return std::nullopt;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;  // gone meanwhile
    Fd list(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;  // its process runs
    struct ::stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      return std::nullopt;  // swept by another start meanwhile, or not a list of this user's
    return EndedList(path, std::move(list));
  }

  Result<Records> read() const {
    std::string text;
    char buffer[1 << 14];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(list_.get(), buffer, sizeof buffer, at);
      if (n < 0) return fail(Error(os_error_text(errno), errno));
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return parse(text);
  }

  void keep(const Records& records) {
    if (records.empty()) {
      ::unlink(path_.c_str());
      return;
    }
    std::string text = records.text();
    if (::ftruncate(list_.get(), 0) == 0 && ::lseek(list_.get(), 0, SEEK_SET) == 0)
      (void)write_all(list_.get(), std::as_bytes(std::span(text.data(), text.size())));
  }

  const fs::path& path() const { return path_; }

 private:
  EndedList(fs::path path, Fd list) : path_(std::move(path)), list_(std::move(list)) {}
  fs::path path_;
  Fd list_;
};

std::vector<fs::path> lists_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return found;  // no folder: no list was ever kept
  for (const auto& entry : it) found.push_back(entry.path());
  return found;
}

}  // namespace

namespace {

void remember(const struct ::stat& st, const std::string& path) {
  if (st.st_uid != ::geteuid() || !path.starts_with('/') || path.find('\0') != std::string::npos) return;
  auto& n = notes();
  std::lock_guard lock(n.mu);
  if (n.list) append(n.list, local_record(Local{st.st_dev, st.st_ino, path}));
  n.local.push_back(Local{st.st_dev, st.st_ino, path});
  if (n.local.size() >= n.compact_at) {
    rewrite(n);
    n.compact_at = std::max(kCompactAfter, n.local.size() * 2);
  }
}

}  // namespace

void making(const std::string& path) {
  struct ::stat none {};
  none.st_uid = ::geteuid();
  remember(none, path);
}

void made_open(int fd, const std::string& path) {
  struct ::stat st {};
  if (::fstat(fd, &st) == 0) remember(st, path);
}

void made(const std::string& path) {
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) == 0) remember(st, path);
}

void made_on_server(const std::string& server, const ServerWork& work) {
  if (server.empty() || server.find_first_of(std::string_view("\t\0", 2)) != std::string::npos || work.path.empty() ||
      work.path.find('\0') != std::string::npos)
    return;
  auto& n = notes();
  std::lock_guard lock(n.mu);
  n.on_servers[{server, work.path}] = work;
  if (n.list) append(n.list, server_record(server, work));
}

void settled_on_server(const std::string& server, const std::string& path) {
  auto& n = notes();
  std::lock_guard lock(n.mu);
  if (n.on_servers.erase({server, path}) > 0 && n.local.size() < kSmallRewrite) rewrite(n);
}

Result<WorkFolder> WorkFolder::make(int parent, const std::string& parent_path, std::string_view kind) {
  std::string name = work_name(kind);
  std::string path = parent_path.ends_with('/') ? parent_path + name : parent_path + "/" + name;
  if (::mkdirat(parent, name.c_str(), 0700) != 0)
    return fail(Error("cannot create " + text::lossy_utf8(path) + ": " + os_error_text(errno), errno));
  Fd held(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct ::stat made {};
  if (held.get() < 0 || ::fstat(held.get(), &made) != 0 || made.st_uid != ::geteuid())
    return fail(Error("temporary folder " + text::lossy_utf8(path) + " was replaced"));
  made_open(held.get(), path);
  return WorkFolder(parent, std::move(name), std::move(path), std::move(held), made.st_dev, made.st_ino);
}

Result<void> WorkFolder::remove(const char* inner) {
  if (::unlinkat(held_.get(), inner, 0) != 0 && errno != ENOENT) return fail(system_error(errno));
  struct ::stat now {};
  if (::fstatat(parent_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != device_ ||
      now.st_ino != inode_)
    return {};  // someone else's under its name now: left to them
  if (::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR) != 0) return fail(system_error(errno));
  return {};
}

std::vector<ServerWork> claim_server_work(const std::string& server) {
  fs::path folder;
  {
    auto& n = notes();
    std::lock_guard lock(n.mu);
    folder = n.lists;
  }
  std::vector<ServerWork> claimed;
  if (folder.empty()) return claimed;
  for (const auto& path : lists_in(folder)) {
    auto list = EndedList::open(path);
    if (!list) continue;
    auto records = list->read();
    if (!records) continue;
    auto taken = std::ranges::partition(records->on_servers, [&](const auto& r) { return r.first != server; });
    if (taken.empty()) continue;
    for (auto& [key, w] : taken) claimed.push_back(std::move(w));
    records->on_servers.erase(taken.begin(), taken.end());
    // Kept in this process's list until settled, so that a sweep cut short leaves them to the next one.
    for (const auto& w : claimed) made_on_server(server, w);
    list->keep(*records);
  }
  return claimed;
}

namespace {

// Makes `folder` and the folders missing above it, private (0700) to this user.
std::error_code make_private(const fs::path& folder) {
  if (folder.empty() || ::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
    if (auto ec = make_private(folder.parent_path())) return ec;
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
  }
  if (errno == EEXIST) return {};
  return std::error_code(errno, std::generic_category());
}

}  // namespace

void record_in(const fs::path& folder) {
  std::error_code ec = make_private(folder.parent_path());
  // Private: the names of the user's folders are no one else's to read.
  if (!ec && ::mkdir(folder.c_str(), 0700) != 0) {
    struct ::stat st {};
    if (errno != EEXIST || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      ec = std::error_code(errno == EEXIST ? ENOTDIR : errno, std::generic_category());
    else if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
      (void)::chmod(folder.c_str(), 0700);
  }
  if (ec) {
    std::fprintf(stderr, "tovrel: cannot keep a list of work folders in %s: %s\n", folder.c_str(),
                 ec.message().c_str());
    return;
  }
  fs::path path =
      folder / (std::to_string(::getpid()) + "-" + std::to_string(++list_number) + std::string(kListSuffix));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "tovrel: cannot keep a list of work folders at %s: %s\n", path.c_str(),
                 os_error_text(errno).c_str());
    if (fd >= 0) ::close(fd);
    return;
  }
  auto list = std::make_shared<Fd>(fd);
  static ListAtExit at_exit;
  std::string previous;
  {
    auto& n = notes();
    std::lock_guard lock(n.mu);
    n.list = list;
    n.lists = folder;
    rewrite(n);
    previous = std::exchange(n.list_path, path.string());
  }
  // Everything the previous list named is in the new one.
  if (!previous.empty()) ::unlink(previous.c_str());
}

Swept sweep_recorded(const fs::path& folder) {
  Swept out;
  for (const auto& path : lists_in(folder)) {
    auto list = EndedList::open(path);
    if (!list) continue;
    auto records = list->read();
    if (!records) {
      out.errors.push_back(path.string() + ": " + records.error().message);
      continue;
    }
    std::vector<Local> kept;
    for (const auto& l : records->local) {
      auto removed = remove_local(l);
      if (!removed) {
        out.errors.push_back(path.string() + ": cannot sweep " + removed.error().message);
        kept.push_back(l);
      } else if (*removed) {
        ++out.removed;
      }
    }
    // A list left only with work on servers stays as it is until those are claimed.
    if (records->local.empty() && !records->on_servers.empty()) continue;
    records->local = std::move(kept);
    list->keep(*records);
  }
  return out;
}

void sweep_ended() {
  fs::path folder;
  {
    auto& n = notes();
    std::lock_guard lock(n.mu);
    folder = n.lists;
  }
  if (!folder.empty()) (void)sweep_recorded(folder);  // what stays is swept at the next end or start
}

}  // namespace tovrel::platform::leftovers
