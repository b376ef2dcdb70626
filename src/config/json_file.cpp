/*
 * Reads, formats and replaces JSON files. Reading goes from a size-limited read through the parser
 * to the byte form; writing turns a copy back into text form, formats it and hands the bytes to
 * atomic_write. That function completes a temporary file beside the target and only then gives it
 * the final name, so a failure before that step leaves the old file untouched. Locking is
 * separate: a caller that reads, changes and writes takes lock_for_update first and keeps the
 * returned object alive until the write is done.
 */
#include "config/json_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "config/settings.hpp"
#include "core/json_text.hpp"
#include "core/pending.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

namespace tovrel::config {

namespace fs = std::filesystem;

namespace {

using json_read::library_message;

// The largest configuration file read: what settings.json may hold.
constexpr std::size_t kFileLimit = kSettingsLimit;

// Only ENOENT counts as absent; another failure, such as a missing permission, stays an error. The
// flag is needed because an empty file also yields an empty string, and that one must go on to the
// parser.
Result<std::string> read_file(const fs::path& path, bool& absent) {
  absent = false;
  auto bytes = platform::read_regular_file(path.string(), kFileLimit);
  if (bytes) return bytes;
  if (bytes.error().os_code == ENOENT) {
    absent = true;
    return std::string();
  }
  return fail(Error("cannot read " + display(path) + ": " + bytes.error().message, bytes.error().os_code));
}

bool is_folder(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Six letters and digits for a temporary name.
std::string random_suffix() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[6];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the random source a time-and-pid mix still gives names that rarely collide; a
      // collision only costs a retry.
      unsigned long long mix = static_cast<unsigned long long>(::getpid()) * 0x9E3779B97F4A7C15ULL ^
                               static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&n));
      for (size_t i = got; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>(mix >> (8 * i));
      break;
    }
    got += static_cast<size_t>(n);
  }
  std::string out;
  // The remainder picks one of the 62 characters: byte 200 gives 200 - 3 * 62 = 14, the letter O.
  // temporary_name accepts exactly this set, so the two must change together.
  for (unsigned char c : raw) out += alphabet[c % 62];
  return out;
}

Error cannot_save(const fs::path& path, const std::string& why, int code = 0) {
  return Error("cannot save " + display(path) + ": " + why, code);
}

// write may take only part of the bytes; the view shrinks by what was taken until nothing is left.
// On false errno still holds the reason, which the caller must copy before its next system call.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<Document> parse_document(std::string_view text) { return json_read::parse<SortedJson>(text); }

std::string display(const fs::path& path) { return text::lossy_utf8(path.string()); }

Result<std::optional<Document>> read_document(const fs::path& path) {
  bool absent = false;
  std::string bytes = TRY(read_file(path, absent));
  if (absent) return std::optional<Document>();
  auto doc = parse_document(bytes);
  if (!doc) return fail(Error(display(path) + ": " + doc.error().message));
  core::to_bytes_form(doc->value);  // names and paths are kept in text form
  return std::optional<Document>(std::move(*doc));
}

Result<std::optional<SortedJson>> read_json(const fs::path& path) {
  auto doc = TRY(read_document(path));
  if (!doc) return std::optional<SortedJson>();
  return std::optional<SortedJson>(std::move(doc->value));
}

Result<std::string> pretty(const SortedJson& document) {
  try {
    SortedJson text = document;  // names and paths of any bytes in their text form
    core::to_text_form(text);
    // Non-ASCII characters are written as they are, and the strict handler throws on invalid UTF-8
    // instead of replacing it; the catch turns that into an ordinary error.
    return text.dump(2, ' ', false, SortedJson::error_handler_t::strict) + "\n";
  } catch (const std::exception& e) {
    return fail(Error(library_message(e.what())));
  }
}

Result<std::string> pretty(const Json& document) {
  try {
    Json text = document;
    core::to_text_form(text);
    return text.dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
  } catch (const std::exception& e) {
    return fail(Error(library_message(e.what())));
  }
}

Result<void> write_json(const fs::path& path, const SortedJson& document) {
  std::string bytes = TRY(pretty(document));
  return atomic_write(path, bytes, true);
}

// Tries the folder itself first and climbs only on ENOENT. For a/b/c with only a present, mkdir
// fails for c, the recursion makes a/b, and the second mkdir makes c.
Result<void> create_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  int e = errno;
  if (e == ENOENT) {
    fs::path parent = folder.parent_path();
    // At the root the parent equals the folder itself; without this test the recursion would not
    // end there.
    if (!parent.empty() && parent != folder) {
      TRY(create_folders(parent));
      if (::mkdir(folder.c_str(), 0700) == 0) return {};
      e = errno;
    }
  }
  // EEXIST is also the answer when another process made the folder in between, or when a trailing
  // slash let the recursion create it. A plain file of that name is still an error.
  if (e == EEXIST && is_folder(folder)) return {};
  return fail(Error(platform::os_error_text(e), e));
}

Result<void> atomic_write(const fs::path& path, std::string_view bytes, bool replace) {
  core::PendingScope under_way;  // the process does not end in the middle of it
  // 1. The folder the file goes into.
  if (path.empty() || !path.has_relative_path()) return fail(Error("configuration file has no parent"));
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";

  // 2. Missing folders.
  if (auto made = create_folders(parent); !made)
    return fail(cannot_save(path, made.error().message, made.error().os_code));

  // 3. The temporary file, created exclusively.
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 64; ++attempt) {
    // The temporary file shares the target's folder because a rename works only within one file
    // system.
    temp = parent / (".tmp" + random_suffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    int e = errno;
    return fail(cannot_save(path, platform::os_error_text(e) + " at path \"" + display(temp) + "\"", e));
  }
  auto abandon = [&](const std::string& why, int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(cannot_save(path, why, code));
  };

  // 4. The bytes, 5. flushed to disk.
  if (!write_all(fd, bytes)) {
    // Copy errno before abandon runs, since its close and unlink may overwrite it.
    int e = errno;
    return abandon(platform::os_error_text(e) + " at path \"" + display(temp) + "\"", e);
  }
  // The contents must reach the disk before the rename, or a crash could leave the final name on a
  // file with missing bytes.
  if (::fsync(fd) != 0) {
    int e = errno;
    return abandon(platform::os_error_text(e), e);
  }
  // The descriptor is gone even when close reports an error, so this branch must not go through
  // abandon, which would close it a second time.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return fail(cannot_save(path, platform::os_error_text(e), e));
  }

  // 6. Into place.
  if (replace) {
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      int e = errno;
      ::unlink(temp.c_str());
      return fail(cannot_save(path, platform::os_error_text(e), e));
    }
  } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
      // The file system cannot refuse to replace in a rename: a hard link can.
      if (::link(temp.c_str(), path.c_str()) != 0) {
        e = errno;
      } else {
        e = 0;
      }
    }
    ::unlink(temp.c_str());
    if (e == EEXIST) return {};  // another writer was first; its file stays
    if (e != 0) return fail(cannot_save(path, platform::os_error_text(e), e));
  }

  // 7. Make the rename durable.
  int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    int e = errno;
    return fail(cannot_save(path, platform::os_error_text(e), e));
  }
  // The rename changes the folder, not the file, so the folder needs its own fsync. The new file
  // is already in place when this reports an error.
  if (::fsync(dir) != 0) {
    int e = errno;
    ::close(dir);
    return fail(cannot_save(path, platform::os_error_text(e), e));
  }
  ::close(dir);
  return {};
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<LockFile> lock_for_update(const fs::path& file) {
  fs::path path = file;
  // The lock needs a file of its own: atomic_write replaces the target by rename, and a lock on
  // the target would stay with the old file.
  path += ".lock";
  if (fs::path parent = path.parent_path(); !parent.empty() && !create_folders(parent)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // a lock needs no write access
  if (fd < 0) return std::nullopt;
  LockFile lock(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return lock;
}

namespace {

bool temporary_name(std::string_view name) {
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  for (char c : name.substr(4))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

std::size_t remove_stray_temporaries(const fs::path& folder, std::chrono::seconds age) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return 0;
  }
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  while (struct dirent* entry = ::readdir(listing)) {
    if (!temporary_name(entry->d_name)) continue;
    struct stat st;
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    // With the default of 60 seconds a file changed 45 seconds ago stays and one changed 90
    // seconds ago goes. A time in the future gives a negative difference and also stays.
    if (now - changed < age) continue;
    if (::unlinkat(dir, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

Result<void> write_if_changed(const fs::path& path, std::string_view bytes) {
  // A failed read, a missing file included, counts as changed and leads to the write.
  if (auto now = platform::read_regular_file(path.string(), kFileLimit); now && *now == bytes) return {};
  return atomic_write(path, bytes, true);
}

Result<SortedJson> load_or_create(const fs::path& path, const SortedJson& fallback) {
  // Only absence leads to the fallback; a file that cannot be read or parsed ends here with its
  // error and is not overwritten.
  auto existing = TRY(read_json(path));
  if (existing) return std::move(*existing);
  if (path.filename() == "settings.json") TRY(validate_settings(fallback));
  std::string bytes = TRY(pretty(fallback));
  TRY(atomic_write(path, bytes, false));
  // Read again rather than return the fallback: atomic_write also succeeds when another process's
  // file was first, and then that content counts.
  auto written = TRY(read_json(path));
  if (!written) return fail(Error(display(path) + " disappeared"));
  return std::move(*written);
}

}  // namespace tovrel::config
