#include "platform/leftovers.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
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

constexpr std::string_view kListSuffix = ".list";
// Past this many lines (and twice the records that still count) the list is rewritten.
constexpr std::size_t kCompactAfter = 4096;

// What tells a work entry from a later one that was given the same device and inode (file systems hand
// a freed inode to the next entry made): its birth time ("b<seconds>.<nanoseconds>") where the file
// system keeps one, else its inode generation ("g<number>"), else nothing ("").
using Mark = std::string;

// The mark of the open entry `fd`, whose status is `st`.
Mark mark_of(int fd) {
  struct ::statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0)
    return "b" + std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
  int generation = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) return "g" + std::to_string(static_cast<unsigned>(generation));
  return {};
}

// A work entry made on the local disk. One about to be made has neither device nor inode: a file
// (`folder` false) or a folder.
struct Local {
  dev_t device = 0;
  ino_t inode = 0;
  Mark mark;
  std::string path;
  bool folder = false;  // of one about to be made

  bool pending() const { return device == 0 && inode == 0; }
};

std::string_view name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What this process recorded, and its list file when it keeps one.
struct Notes {
  std::mutex mu;
  std::vector<Local> local;                                              // since the list was last rewritten
  std::map<std::pair<std::string, std::string>, ServerWork> on_servers;  // by server and path
  std::shared_ptr<Fd> list;
  std::string list_path;
  fs::path lists;         // the folder of every process's list
  std::size_t lines = 0;  // records and settlements in the list since it was last rewritten
};

Notes& notes() {
  static Notes* n = new Notes;  // lives until the process ends: jobs may end during exit
  return *n;
}

// Records are separated by NUL: "I\t<device>\t<inode>\t<mark>\t<path>" for an entry made on the local
// disk, "P\t<path>" for a file and "F\t<path>" for a folder about to be made there, "X\t<name>" for the
// local entry of that name that took its final name or was removed (the records before it no longer
// count), "S\t<uid>\t<made>\t<server>\t<path>" for a work file on a server
// ("U\t<uid>\t<made>\t<size>\t<server>\t<path>" with a size) and "Y\t<server>\t<path>" for one settled there.
std::string local_record(const Local& l) {
  if (l.pending()) return (l.folder ? "F\t" : "P\t") + l.path + '\0';
  return "I\t" + std::to_string(l.device) + "\t" + std::to_string(l.inode) + "\t" + l.mark + "\t" + l.path + '\0';
}

std::string settled_record(std::string_view name) { return "X\t" + std::string(name) + '\0'; }

std::string server_record(const std::string& server, const ServerWork& w) {
  if (w.size != 0)
    return "U\t" + std::to_string(w.uid) + "\t" + std::to_string(w.made) + "\t" + std::to_string(w.size) + "\t" +
           server + "\t" + w.path + '\0';
  return "S\t" + std::to_string(w.uid) + "\t" + std::to_string(w.made) + "\t" + server + "\t" + w.path + '\0';
}

// Appends a record to the list, when there is one, and counts it.
void append(Notes& n, const std::string& record) {
  // A lost record: that leftover is not swept.
  if (n.list) (void)write_all(n.list->get(), std::as_bytes(std::span(record.data(), record.size())));
  ++n.lines;
}

// The entry `name` of the open folder `dir` opened without following a link (a FIFO never waited on),
// when it is there and this user's: the handle, its status and its mark.
struct Opened {
  Fd fd;
  struct ::stat st {};
  Mark mark;
};

std::optional<Opened> open_entry(int dir, const char* name) {
  Opened o;
  o.fd = Fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (o.fd.get() < 0 || ::fstat(o.fd.get(), &o.st) != 0 || o.st.st_uid != ::geteuid()) return std::nullopt;
  o.mark = mark_of(o.fd.get());
  return o;
}

// Whether the open entry is the recorded one: same device and inode, and the same mark where one was
// recorded.
bool same(const Opened& o, const Local& l) {
  return o.st.st_dev == l.device && o.st.st_ino == l.inode && o.mark == l.mark;
}

// Whether the local entry is still the one recorded (one about to be made: whether its name is taken).
bool still_there(const Local& l) {
  if (l.pending()) {
    struct ::stat st {};
    return ::lstat(l.path.c_str(), &st) == 0;
  }
  auto o = open_entry(AT_FDCWD, l.path.c_str());
  return o && same(*o, l);
}

// Rewrites the list with the local entries still there and the unsettled work on servers: written
// whole under another name and renamed over the list, so that a process killed meanwhile leaves
// either list whole. Under the lock.
void rewrite(Notes& n) {
  std::erase_if(n.local, [](const Local& l) { return !still_there(l); });
  n.lines = n.local.size() + n.on_servers.size();
  if (!n.list) return;
  std::string all;
  for (const auto& l : n.local) all += local_record(l);
  for (const auto& [key, w] : n.on_servers) all += server_record(key.first, w);
  const std::string next = n.list_path + ".next";
  (void)::unlink(next.c_str());
  Fd fresh(::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fresh.get() < 0 || ::flock(fresh.get(), LOCK_EX | LOCK_NB) != 0 ||
      !write_all(fresh.get(), std::as_bytes(std::span(all.data(), all.size()))) ||
      ::rename(next.c_str(), n.list_path.c_str()) != 0) {
    (void)::unlink(next.c_str());
    return;  // the list as it was still holds every record
  }
  n.list = std::make_shared<Fd>(std::move(fresh));
}

// Past this many lines, and twice as many as the records that still count, the list is rewritten.
void compact_when_long(Notes& n) {
  if (n.lines >= kCompactAfter && n.lines >= 2 * (n.local.size() + n.on_servers.size())) rewrite(n);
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

std::string work_prefix(std::string_view kind) { return std::string(kStart) + std::string(kind) + "-"; }

std::string named_after(std::string_view title, std::string_view kind) {
  return std::string(title) + "." + std::string(kStart.substr(1)) + std::string(kind);
}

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
  // A later record of a server file (a larger piece of an upload, or its settling) replaces the earlier.
  auto forget_server_work = [&](std::string_view server, std::string_view path) {
    std::erase_if(out.on_servers, [&](const auto& r) { return r.first == server && r.second.path == path; });
  };
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\0', start);
    if (end == std::string_view::npos) break;
    std::string_view record = text.substr(start, end - start);
    start = end + 1;
    if (auto p = fields(record, 1); p.size() == 2 && (p[0] == "P" || p[0] == "F") && p[1].starts_with('/')) {
      out.local.push_back({0, 0, {}, std::string(p[1]), p[0] == "F"});
    } else if (p.size() == 2 && p[0] == "X") {
      std::erase_if(out.local, [&](const Local& l) { return name_of(l.path) == p[1]; });
    } else if (auto i = fields(record, 4); i.size() == 5 && i[0] == "I" && i[4].starts_with('/')) {
      auto device = unsigned_at(i[1]), inode = unsigned_at(i[2]);
      if (device && inode)
        out.local.push_back(
            {static_cast<dev_t>(*device), static_cast<ino_t>(*inode), std::string(i[3]), std::string(i[4])});
    } else if (auto f = fields(record, 3); f.size() == 4 && f[0] == "L" && f[3].starts_with('/')) {
      // An earlier form without a mark: its entry is told from a later one by nothing but its inode.
      auto device = unsigned_at(f[1]), inode = unsigned_at(f[2]);
      if (device && inode)
        out.local.push_back({static_cast<dev_t>(*device), static_cast<ino_t>(*inode), {}, std::string(f[3])});
    } else if (auto y = fields(record, 2); y.size() == 3 && y[0] == "Y") {
      forget_server_work(y[1], y[2]);
    } else if (auto g = fields(record, 4); g.size() == 5 && g[0] == "S" && !g[3].empty() && !g[4].empty()) {
      auto uid = unsigned_at(g[1]);
      auto made = number_at(g[2]);
      if (uid && made && *uid <= UINT32_MAX) {
        forget_server_work(g[3], g[4]);
        out.on_servers.emplace_back(std::string(g[3]),
                                    ServerWork{std::string(g[4]), static_cast<std::uint32_t>(*uid), *made});
      }
    } else if (auto u = fields(record, 5); u.size() == 6 && u[0] == "U" && !u[4].empty() && !u[5].empty()) {
      auto uid = unsigned_at(u[1]);
      auto made = number_at(u[2]);
      auto size = unsigned_at(u[3]);
      if (uid && made && size && *uid <= UINT32_MAX) {
        forget_server_work(u[4], u[5]);
        out.on_servers.emplace_back(std::string(u[4]),
                                    ServerWork{std::string(u[5]), static_cast<std::uint32_t>(*uid), *made, *size});
      }
    }
  }
  // An entry recorded as made needs no record of its making.
  std::set<std::string_view> made;
  for (const auto& l : out.local)
    if (!l.pending()) made.insert(l.path);
  std::erase_if(out.local, [&](const Local& l) { return l.pending() && made.contains(l.path); });
  return out;
}

// Removes a recorded local entry that is still the one made and this user's: a folder through its open
// handle, never following a link. An entry recorded only as being made, or without a mark, is removed
// only where nothing of the user's can be lost with it: a regular file with no other name, or an empty
// folder. False when there is nothing of it to remove.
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
  // Held open while it is compared and removed: its inode cannot go to another entry meanwhile.
  auto entry = open_entry(dir.get(), name.c_str());
  if (!entry) return false;  // gone, a link, or another user's: not a leftover
  const auto& st = entry->st;
  const bool weak = l.pending() || l.mark.empty();
  if (!l.pending() && (st.st_dev != l.device || st.st_ino != l.inode)) return false;
  if (!weak && entry->mark != l.mark) return false;
  auto failed = [&](int code) { return fail(Error(text::lossy_utf8(l.path) + ": " + os_error_text(code), code)); };
  if (S_ISDIR(st.st_mode)) {
    if (l.pending() && !l.folder) return false;
    if (weak) {
      if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        if (errno == ENOTEMPTY || errno == EEXIST) return false;
        return failed(errno);
      }
      return true;
    }
    auto removed = filesystem::remove_folder_at(dir.get(), name, st.st_dev, st.st_ino);
    if (!removed)
      return fail(Error(text::lossy_utf8(l.path) + ": " + removed.error().message, removed.error().os_code));
    return true;
  }
  if (l.pending() && l.folder) return false;
  if (weak && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) return false;
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) return failed(errno);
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

bool recordable(const std::string& path) { return path.starts_with('/') && path.find('\0') == std::string::npos; }

void remember(Local l) {
  if (!recordable(l.path)) return;
  auto& n = notes();
  std::lock_guard lock(n.mu);
  append(n, local_record(l));
  n.local.push_back(std::move(l));
  compact_when_long(n);
}

void remember_open(int fd, const std::string& path) {
  struct ::stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return;
  remember(Local{st.st_dev, st.st_ino, mark_of(fd), path});
}

}  // namespace

void making(const std::string& path) { remember(Local{0, 0, {}, path, false}); }

void making_folder(const std::string& path) { remember(Local{0, 0, {}, path, true}); }

void made_open(int fd, const std::string& path) { remember_open(fd, path); }

void made(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() >= 0) remember_open(fd.get(), path);
}

void settled(std::string_view work) {
  const std::string_view name = name_of(work);
  if (name.empty() || name.find('\0') != std::string_view::npos) return;
  auto& n = notes();
  std::lock_guard lock(n.mu);
  if (std::erase_if(n.local, [&](const Local& l) { return name_of(l.path) == name; }) == 0) return;
  append(n, settled_record(name));
  compact_when_long(n);
}

void made_on_server(const std::string& server, const ServerWork& work) {
  if (server.empty() || server.find_first_of(std::string_view("\t\0", 2)) != std::string::npos || work.path.empty() ||
      work.path.find('\0') != std::string::npos)
    return;
  auto& n = notes();
  std::lock_guard lock(n.mu);
  n.on_servers[{server, work.path}] = work;
  append(n, server_record(server, work));
}

void settled_on_server(const std::string& server, const std::string& path) {
  auto& n = notes();
  std::lock_guard lock(n.mu);
  if (n.on_servers.erase({server, path}) == 0) return;
  append(n, "Y\t" + server + "\t" + path + '\0');
  compact_when_long(n);
}

Result<WorkFolder> WorkFolder::make(int parent, const std::string& parent_path, std::string_view kind) {
  std::string name, path;
  for (int attempt = 0;; ++attempt) {
    name = work_name(kind);
    path = parent_path.ends_with('/') ? parent_path + name : parent_path + "/" + name;
    // Recorded before it exists: a process killed right after the making leaves it to a sweep.
    making_folder(path);
    if (::mkdirat(parent, name.c_str(), 0700) == 0) break;
    const int code = errno;
    settled(name);
    if (code != EEXIST || attempt >= 16)
      return fail(Error("cannot create " + text::lossy_utf8(path) + ": " + os_error_text(code), code));
  }
  Fd held(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct ::stat made {};
  if (held.get() < 0 || ::fstat(held.get(), &made) != 0 || made.st_uid != ::geteuid())
    return fail(Error("temporary folder " + text::lossy_utf8(path) + " was replaced"));
  made_open(held.get(), path);
  Fd holder(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
  if (holder.get() < 0) {
    const int code = errno;
    (void)filesystem::remove_folder_at(parent, name, made.st_dev, made.st_ino);
    settled(name);
    return fail(Error("cannot create " + text::lossy_utf8(path) + ": " + os_error_text(code), code));
  }
  return WorkFolder(std::move(holder), std::move(name), std::move(path), std::move(held), made.st_dev, made.st_ino);
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
  if (this == &other) return *this;
  (void)remove();
  parent_ = std::move(other.parent_);
  name_ = std::move(other.name_);
  path_ = std::move(other.path_);
  held_ = std::move(other.held_);
  device_ = other.device_;
  inode_ = other.inode_;
  return *this;
}

WorkFolder::~WorkFolder() {
  if (held_.get() >= 0) (void)remove();  // one its maker returned from early
}

Result<void> WorkFolder::remove() {
  if (held_.get() < 0) return {};
  Fd held = std::move(held_);
  // Its record goes however this ends: the folder is emptied through its own handle, and a name that
  // holds another entry now is left to whoever put it there.
  struct Settle {
    const std::string& name;
    ~Settle() { settled(name); }
  } settle{name_};
  TRY(filesystem::empty_folder_at(held.get()));
  struct ::stat now {};
  if (::fstatat(parent_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(system_error(errno));
  }
  if (now.st_dev != device_ || now.st_ino != inode_) return {};
  if (::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(system_error(errno));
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
  // "<pid>-<random>.list": a process of another pid namespace may have left a list under this pid.
  fs::path path;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 64; ++attempt) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) random = (std::uint64_t(::getpid()) << 32) ^ attempt;
    char part[17];
    std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(random));
    path = folder / (std::to_string(::getpid()) + "-" + part + std::string(kListSuffix));
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "tovrel: cannot keep a list of work folders at %s: %s\n", path.c_str(),
                 os_error_text(errno).c_str());
    if (fd >= 0) ::close(fd);
    return;
  }
  static ListAtExit at_exit;
  std::string previous;
  {
    auto& n = notes();
    std::lock_guard lock(n.mu);
    n.list = std::make_shared<Fd>(fd);
    n.lines = 0;
    n.lists = folder;
    previous = std::exchange(n.list_path, path.string());
    // Everything recorded so far that still counts, in the new list.
    std::erase_if(n.local, [](const Local& l) { return !still_there(l); });
    for (const auto& l : n.local) append(n, local_record(l));
    for (const auto& [key, w] : n.on_servers) append(n, server_record(key.first, w));
  }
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
