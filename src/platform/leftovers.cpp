#include "platform/leftovers.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <span>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "platform/fd.hpp"
#include "platform/folder_walk.hpp"
#include "platform/native_path.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"
#include "platform/remove_tree.hpp"

namespace tovrel::platform::leftovers {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStart = ".tovrel-";
constexpr std::string_view kListSuffix = ".list";
// How far apart the clock of process start times and that of file times may be.
constexpr std::int64_t kClockSlack = 2;

// What this process noted: every folder, those not swept since, and its list file when it keeps one.
struct Notes {
  std::mutex mu;
  std::set<std::string> all;
  std::set<std::string> pending;
  std::shared_ptr<Fd> list;
  std::string list_path;
};

Notes& notes() {
  static Notes* n = new Notes;  // lives until the process ends: jobs may end during exit
  return *n;
}

std::atomic<std::uint64_t> list_number{0};

// A process that ends without having noted a folder needs no list: it goes at exit. One that noted
// folders keeps it for the next start, which sweeps them once more.
struct ListAtExit {
  ~ListAtExit() {
    auto& n = notes();
    std::lock_guard lock(n.mu);
    if (n.all.empty() && !n.list_path.empty()) ::unlink(n.list_path.c_str());
  }
} list_at_exit;

void append(const std::shared_ptr<Fd>& list, const std::string& folder) {
  std::string record = folder;
  record += '\0';
  (void)write_all(list->get(), std::as_bytes(std::span(record.data(), record.size())));  // a lost note: no sweep
}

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

// What /proc says of a process: its state letter and its start in seconds since the epoch.
struct Process {
  char state = '?';
  std::int64_t start = 0;
};

std::optional<Process> process(long pid) {
  auto p = started(pid);
  if (!p) return std::nullopt;
  auto boot = []() -> std::optional<std::int64_t> {
    auto text = read_whole_file("/proc/stat");
    if (!text) return std::nullopt;
    auto line = text->find("\nbtime ");
    if (line == std::string::npos) return std::nullopt;
    return number_at(std::string_view(*text).substr(line + 7));
  }();
  long per_second = ::sysconf(_SC_CLK_TCK);
  if (!boot || per_second <= 0) return std::nullopt;
  return Process{p->state, *boot + p->ticks / per_second};
}

// Removes the leftovers of gone processes in the open folder `dir`.
Result<std::size_t> sweep_open(int dir) {
  filesystem::FolderWalk walk(1);
  if (!TRY(walk.enter_root(dir, "."))) return fail(system_error(ENOTDIR));
  std::vector<std::string> gone;
  while (auto e = walk.next()) {
    auto pid = owner_of(e->name);
    if (!pid) continue;
    struct ::stat st {};
    if (::fstatat(dir, e->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (st.st_uid != ::geteuid()) continue;  // another user's, whatever its name says
    if (!alive(*pid, st.st_uid, st.st_ctim.tv_sec)) gone.push_back(std::move(e->name));
  }
  std::size_t removed = 0;
  for (const auto& name : gone) {
    TRY(filesystem::remove_tree_at(dir, name));
    ++removed;
  }
  return removed;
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

std::optional<long> owner_of(std::string_view name) {
  if (!name.starts_with(kStart)) return std::nullopt;
  name.remove_prefix(kStart.size());
  for (auto kind : {kCopy, kTransfer, kExtract, kLink, kArchive}) {
    if (!name.starts_with(kind) || name.size() <= kind.size() || name[kind.size()] != '-') continue;
    std::string_view rest = name.substr(kind.size() + 1);
    auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    for (char c : rest.substr(0, dash))
      if (c < '0' || c > '9') return std::nullopt;
    auto pid = number_at(rest.substr(0, dash));
    if (!pid || *pid <= 0) return std::nullopt;
    return pid;
  }
  return std::nullopt;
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

// `text` cut at each `separator`, into `most` pieces at the most (the last one keeps the rest).
std::vector<std::string_view> pieces(std::string_view text, char separator, std::size_t most) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < most) {
    auto at = text.find(separator);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  out.push_back(text);
  return out;
}

std::optional<std::int64_t> digits(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string stamped_work_name(std::string_view kind) {
  const auto& machine = this_machine();
  auto self = started(::getpid());
  if (!machine || !self) return work_name(kind);
  return std::string(kStart) + std::string(kind) + "-" + std::to_string(::getpid()) + "-" + machine->id + "." +
         machine->boot + "." + std::to_string(::geteuid()) + "." + std::to_string(self->ticks) + "-" + random_suffix();
}

bool ended_here(std::string_view name) {
  const auto& machine = this_machine();
  if (!machine || !owner_of(name)) return false;
  // "<kind>-<pid>-<machine>.<boot>.<uid>.<start>-<random>"
  auto parts = pieces(name.substr(kStart.size()), '-', 4);
  if (parts.size() != 4 || parts[3].empty()) return false;
  auto stamp = pieces(parts[2], '.', 5);
  if (stamp.size() != 4 || stamp[0] != machine->id) return false;
  auto pid = digits(parts[1]), uid = digits(stamp[2]), start = digits(stamp[3]);
  if (!pid || !uid || !start || *uid != static_cast<std::int64_t>(::geteuid())) return false;
  if (stamp[1] != machine->boot) return true;  // made before this machine last started
  auto now = started(static_cast<long>(*pid));
  if (!now) return now.error().os_code == ENOENT;  // unsure: keep
  return now->state == 'Z' || now->state == 'X' || now->ticks != *start;
}

bool alive(long pid, unsigned uid, std::int64_t changed) {
  if (pid == ::getpid()) return true;
  auto status = read_whole_file("/proc/" + std::to_string(pid) + "/status");
  if (!status) return status.error().os_code != ENOENT;  // unsure: keep
  // "Uid:" and the real, effective, saved and file-system user ids.
  auto line = status->find("\nUid:");
  if (line != std::string::npos) {
    std::string_view ids = std::string_view(*status).substr(line + 5);
    while (!ids.empty() && (ids.front() == '\t' || ids.front() == ' ')) ids.remove_prefix(1);
    if (auto real = number_at(ids); real && *real != static_cast<long>(uid)) return false;
  }
  auto p = process(pid);
  // Reaped since its status was read: ended. Otherwise unsure: keep.
  if (!p) return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
  if (p->state == 'Z' || p->state == 'X') return false;  // ended, not yet reaped
  return p->start <= changed + kClockSlack;
}

void note(const std::string& folder) {
  auto& n = notes();
  std::lock_guard lock(n.mu);
  n.pending.insert(folder);
  // Written before the lock goes: a thread that finds the folder noted goes on to make a work name
  // there at once, and a process killed then must leave the folder in its list.
  if (n.all.insert(folder).second && n.list) append(n.list, folder);
}

void record_in(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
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
  std::string previous;
  {
    auto& n = notes();
    std::lock_guard lock(n.mu);
    for (const auto& f : n.all) append(list, f);
    n.list = list;
    previous = std::exchange(n.list_path, path.string());
  }
  // Everything the previous list named is in the new one.
  if (!previous.empty()) ::unlink(previous.c_str());
}

Result<std::size_t> sweep(const std::string& folder) {
  const char* path = TRY(posix::native_path(folder));
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return fail(Error("cannot sweep " + text::lossy_utf8(folder) + ": " + os_error_text(errno), errno));
  }
  Fd dir(fd);
  auto removed = sweep_open(dir.get());
  if (!removed) return fail(Error("cannot sweep " + text::lossy_utf8(folder) + ": " + removed.error().message));
  return removed;
}

void sweep_noted() {
  std::set<std::string> folders;
  {
    auto& n = notes();
    std::lock_guard lock(n.mu);
    folders.swap(n.pending);
  }
  for (const auto& f : folders) (void)sweep(f);  // what stays is swept at the next start
}

Swept sweep_recorded(const fs::path& folder) {
  Swept out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;  // no folder: no list was ever kept
  std::vector<fs::path> found;
  for (const auto& entry : it) found.push_back(entry.path());
  for (const auto& path : found) {
    if (!path.filename().string().ends_with(kListSuffix)) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;  // gone meanwhile
    Fd list(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;  // its process runs
    struct ::stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0) continue;  // swept by another start meanwhile
    auto text = read_whole_file(path.string());
    if (!text) {
      out.errors.push_back(path.string() + ": " + text.error().message);
      continue;
    }
    bool kept = false;
    std::size_t start = 0;
    while (start < text->size()) {
      auto end = text->find('\0', start);
      if (end == std::string::npos) break;  // a record cut short by the end of its process
      auto swept = sweep(text->substr(start, end - start));
      if (swept) {
        out.removed += *swept;
      } else {
        out.errors.push_back(path.string() + ": " + swept.error().message);
        kept = true;
      }
      start = end + 1;
    }
    if (!kept) ::unlink(path.c_str());
  }
  return out;
}

}  // namespace tovrel::platform::leftovers
