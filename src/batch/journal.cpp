#include "batch/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "batch/ids.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

namespace tovrel::batch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".json";

std::string_view phase_word(JournalPhase phase) {
  switch (phase) {
    case JournalPhase::away: return "away";
    case JournalPhase::onto: return "onto";
    case JournalPhase::back: return "back";
  }
  return "away";
}

std::optional<JournalPhase> phase_of_word(std::string_view word) {
  for (auto phase : {JournalPhase::away, JournalPhase::onto, JournalPhase::back})
    if (phase_word(phase) == word) return phase;
  return std::nullopt;
}

fs::path file_of(const fs::path& folder, const std::string& stem, JournalPhase phase) {
  return folder / (stem + "." + std::string(phase_word(phase)) + std::string(kSuffix));
}

Error failed(std::string_view what, const fs::path& path, int code) {
  return platform::os_error(what, text::lossy_utf8(path.string()), code);
}

// Makes the folder's entries (a created or renamed journal) durable.
Result<void> sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(failed("cannot open", folder, errno));
  int rc = ::fsync(fd);
  int code = errno;
  ::close(fd);
  if (rc != 0) return fail(failed("cannot sync", folder, code));
  return {};
}

Result<void> write_all(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(failed("cannot write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(failed("cannot sync", path, errno));
  return {};
}

// Paths are kept in their reversible text form: a journal names any bytes a path may hold.
std::string document(const std::vector<JournalEntry>& entries) {
  Json moves = Json::array();
  for (const auto& e : entries)
    moves.push_back({{"from", text::text_of_bytes(e.from)},
                     {"temporary", text::text_of_bytes(e.temporary)},
                     {"to", text::text_of_bytes(e.to)}});
  return Json{{"moves", std::move(moves)}}.dump() + "\n";
}

std::optional<std::vector<JournalEntry>> entries_of(std::string_view text) {
  try {
    Json doc = Json::parse(text);
    std::vector<JournalEntry> out;
    for (const auto& m : doc.at("moves"))
      out.push_back({text::bytes_of_text(m.at("from").get<std::string>()),
                     text::bytes_of_text(m.at("temporary").get<std::string>()),
                     text::bytes_of_text(m.at("to").get<std::string>())});
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Moves `from` to `to` when `from` is there; an absent `from` is not an error.
void move_if_there(vfs::FileSystem& fs, const std::string& from, const std::string& to,
                   std::vector<std::string>& errors) {
  if (!fs.exists(from, {})) return;
  if (auto r = fs.rename(from, to, {}); !r) errors.push_back(r.error().message);
}

}  // namespace

Journal::Journal(fs::path folder, std::string stem, int fd)
    : folder_(std::move(folder)), stem_(std::move(stem)), path_(file_of(folder_, stem_, JournalPhase::away)), fd_(fd) {}

Journal::Journal(Journal&& other) noexcept
    : folder_(std::move(other.folder_)), stem_(std::move(other.stem_)), path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Journal> Journal::begin(const fs::path& folder, const std::vector<JournalEntry>& entries) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(failed("cannot create", folder, ec.value()));
  const std::string text = document(entries);
  // A start-up recovery of another process may take a journal that is still empty for one left behind
  // and remove it between its creation and its lock: the lock is taken again on a fresh name then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string stem = std::to_string(::getpid()) + "-" + std::to_string(draw_number());
    fs::path path = file_of(folder, stem, JournalPhase::away);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(failed("cannot create", path, errno));
    }
    Journal journal(folder, std::move(stem), fd);
    while (::flock(fd, LOCK_EX) != 0)
      if (errno != EINTR) return fail(failed("cannot lock", path, errno));
    struct ::stat st {};
    if (::fstat(fd, &st) != 0) return fail(failed("cannot read", path, errno));
    if (st.st_nlink == 0) continue;  // taken for a stray one and removed
    if (auto written = write_all(fd, text, path); !written) {
      ::unlink(path.c_str());
      return fail(written.error());
    }
    TRY(sync_folder(folder));
    return journal;
  }
  return fail(Error("cannot create a rename journal in " + text::lossy_utf8(folder.string())));
}

Result<void> Journal::mark(JournalPhase phase) {
  fs::path next = file_of(folder_, stem_, phase);
  if (next == path_) return {};
  if (::rename(path_.c_str(), next.c_str()) != 0) return fail(failed("cannot rename", path_, errno));
  path_ = std::move(next);
  return sync_folder(folder_);
}

void Journal::finish() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  (void)sync_folder(folder_);  // a journal that comes back after a crash finds every entry settled
  ::close(fd_);
  fd_ = -1;
}

std::vector<std::string> settle(vfs::FileSystem& fs, const std::vector<JournalEntry>& entries, JournalPhase phase) {
  std::vector<std::string> errors;
  switch (phase) {
    case JournalPhase::onto:
      for (const auto& e : entries) move_if_there(fs, e.temporary, e.to, errors);
      break;
    case JournalPhase::back:
      // No entry is at its starting path in this phase: whatever is at a target is the entry that went
      // there, unless it is still under its temporary name.
      for (const auto& e : entries)
        if (!fs.exists(e.temporary, {})) move_if_there(fs, e.to, e.temporary, errors);
      if (!errors.empty()) break;  // not all of them left their targets: none goes home yet
      [[fallthrough]];
    case JournalPhase::away:
      for (const auto& e : entries) move_if_there(fs, e.temporary, e.from, errors);
      break;
  }
  return errors;
}

Recovery recover(const fs::path& folder, vfs::FileSystem& fs, const std::function<bool(std::string_view)>& reachable) {
  Recovery out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;  // no folder: nothing was left behind
  std::vector<fs::path> found;
  for (const auto& entry : it) found.push_back(entry.path());

  for (const auto& path : found) {
    const std::string name = path.filename().string();
    if (!name.ends_with(kSuffix)) continue;
    std::string_view base(name);
    base.remove_suffix(kSuffix.size());
    auto dot = base.rfind('.');
    if (dot == std::string_view::npos) continue;
    auto phase = phase_of_word(base.substr(dot + 1));
    if (!phase) continue;
    const std::string shown = text::lossy_utf8(path.string());

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;                       // gone meanwhile
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // a running relocation holds it
      ::close(fd);
      continue;
    }
    struct ::stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {  // settled by another start meanwhile
      ::close(fd);
      continue;
    }
    auto text = platform::read_whole_file(path.string());  // under the lock held on `fd`
    auto entries = text ? entries_of(*text) : std::nullopt;
    if (!entries) {
      if (*phase == JournalPhase::away)
        ::unlink(path.c_str());
      else
        out.errors.push_back(shown + ": the journal cannot be read");
      ::close(fd);
      continue;
    }
    bool can_reach = true;
    for (const auto& e : *entries)
      if (!reachable(e.from) || !reachable(e.temporary) || !reachable(e.to)) can_reach = false;
    if (!can_reach) {
      out.errors.push_back(shown + ": names a location that is not reached at start-up");
      ::close(fd);
      continue;
    }
    auto errors = settle(fs, *entries, *phase);
    if (errors.empty()) {
      ::unlink(path.c_str());
      ++out.settled;
    } else {
      for (const auto& e : errors) out.errors.push_back(shown + ": " + e);
    }
    ::close(fd);
  }
  if (out.settled > 0) (void)sync_folder(folder);
  return out;
}

}  // namespace tovrel::batch
