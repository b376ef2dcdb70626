/*
 * Rewrites the user's "mimeapps.list" so that one application comes first for a MIME type.
 * put_first does the whole job under one lock: it resolves a symbolic link, reads the file into
 * lines, edits or adds a single line, and hands the joined text to replace_file. Readers see
 * either the old file or the new one, because the new content appears through a rename. The edit
 * works on lines and not on a parsed key file, so comments and unknown groups survive.
 */
#include "desktop/mimeapps_list.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "desktop/xdg.hpp"
#include "platform/leftovers.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

namespace tovrel::desktop::apps::platform {

namespace {

namespace fs = std::filesystem;
using ::tovrel::platform::os_error_text;

// Serialises every rewrite of the file in this process.
std::mutex& writer_lock() {
  static std::mutex mu;
  return mu;
}

Error save_error(int code) { return Error("cannot save associations: " + os_error_text(code), code); }

// The file to rewrite: the link's final target when `file` is a symbolic link, else `file` itself.
Result<std::string> real_target(const std::string& file) {
  struct stat st {};
  // A missing file also returns here, so the first save creates it under its own name.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
  std::string current = file;
  for (int hops = 0; hops < 40; ++hops) {
    // Also ends at a link whose target does not exist yet; that target is then the file to create.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (n < 0) return fail(save_error(errno));
    fs::path target(std::string(buffer.data(), static_cast<std::size_t>(n)));
    // A relative link counts from the folder that holds it: "/a/list" pointing to "../b/list"
    // becomes "/a/../b/list".
    current = (target.is_absolute() ? target : fs::path(current).parent_path() / target).string();
  }
  // Links that point at each other never reach a file; the hop limit turns that into the system's
  // own "too many links" error.
  return fail(save_error(ELOOP));
}

// write may take fewer bytes than asked, so the loop drops what was written and goes on; a call
// interrupted by a signal is repeated.
Result<void> write_whole(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(save_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes `content` beside `target` in a private temporary file, gives it `mode`, and renames it over.
Result<void> replace_file(const std::string& target, const std::string& content, mode_t mode) {
  // The temporary file is made in the target's own folder because rename cannot cross file
  // systems.
  const fs::path path(target);
  std::string temp =
      (path.parent_path() / (tovrel::platform::leftovers::named_after(path.filename().string(), "tmp") + "-XXXXXX"))
          .string();
  // mkstemp replaces the X characters in place, so `temp` holds the real name from here on, and
  // the file starts out readable by its owner alone.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(save_error(errno));
  auto written = [&]() -> Result<void> {
    TRY(write_whole(fd, content));
    // The data is flushed before the rename, so that a crash does not leave the new name on an
    // incomplete file.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(save_error(errno));
    return {};
  }();
  if (::close(fd) != 0 && written) written = fail(save_error(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(save_error(errno));
  // Any failure, the rename included, removes the temporary file and leaves the target as it was.
  if (!written) ::unlink(temp.c_str());
  return written;
}

// 0666 less this process's umask, read without changing it (changing it would race other threads).
mode_t default_mode() {
  mode_t mask = 022;
  if (auto status = ::tovrel::platform::read_whole_file("/proc/self/status")) {
    // The offset 7 skips the line feed and "Umask:", and the value is octal: 0077 gives mode 0600.
    // Without that line the mask stays 022, which gives 0644.
    if (auto at = status->find("\nUmask:"); at != std::string::npos)
      mask = static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
  }
  return 0666 & ~mask;
}

}  // namespace

bool valid_app_id(std::string_view id) {
  if (id.empty()) return false;
  // Unsigned, so that bytes of non-ASCII UTF-8 characters are not negative and taken for control
  // characters.
  for (unsigned char c : id) {
    if (c == ';' || c == '=' || c == '[' || c == ']' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// `app` must already satisfy valid_app_id, as open_with ensures, because it goes into the line as
// given.
Result<void> put_first(std::string_view group, std::string_view type, std::string_view app) {
  auto config = user_config_dir();
  if (!config) return fail(Error("no config directory"));
  // Held from the read to the rename; otherwise two threads could edit the same old content and
  // the later rename would drop the other's choice.
  std::lock_guard guard(writer_lock());

  const std::string file = join(*config, "mimeapps.list");
  const std::string target = TRY(real_target(file));

  std::string text;
  std::optional<mode_t> mode;
  if (auto bytes = ::tovrel::platform::read_whole_file(target)) {
    if (!::tovrel::text::is_valid_utf8(*bytes))
      return fail(Error("cannot save associations: " + file + " is not UTF-8 text"));
    text = std::move(*bytes);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  } else if (bytes.error().os_code != ENOENT) {
    return fail(save_error(bytes.error().os_code));
  }

  std::vector<std::string> lines;
  for (auto line : split_lines(text)) lines.emplace_back(line);
  const std::string header = "[" + std::string(group) + "]";
  std::optional<std::size_t> header_at;
  for (std::size_t i = 0; i < lines.size() && !header_at; ++i)
    if (::tovrel::text::trim(lines[i]) == header) header_at = i;
  std::size_t begin = 0, end = 0;
  if (header_at) {
    // The group's lines are [begin, end): from below its header to the next line that starts with
    // "[", or to the end of the file.
    begin = *header_at + 1;
    end = lines.size();
    for (std::size_t j = begin; j < lines.size(); ++j) {
      if (::tovrel::text::trim(lines[j]).starts_with('[')) {
        end = j;
        break;
      }
    }
  } else {
    // A blank line sets the new group apart unless the file is empty or already ends with one.
    if (!lines.empty() && !::tovrel::text::trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back(header);
    begin = end = lines.size();
  }

  std::optional<std::size_t> found;
  for (std::size_t i = begin; i < end; ++i) {
    const std::size_t eq = lines[i].find('=');
    if (eq == std::string::npos) continue;
    // The whole text before the first "=" must match, so a commented line such as
    // "#text/plain=..." is not taken for the key.
    if (::tovrel::text::trim(std::string_view(lines[i]).substr(0, eq)) == type) {
      found = i;
      break;
    }
  }
  std::string line = std::string(type) + "=" + std::string(app) + ";";
  if (found) {
    const std::string& old = lines[*found];
    // The other applications keep their order and `app` loses its old place: putting a first in
    // "text/plain=b;a;" gives "text/plain=a;b;".
    for (const auto& id : split_list(std::string_view(old).substr(old.find('=') + 1), ';'))
      if (id != app) line += id + ";";
    lines[*found] = std::move(line);
  } else {
    // `end` is the next group's header or the end of the file, so the new line still belongs to
    // this group.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), std::move(line));
  }

  std::error_code ec;
  // The folder must exist before replace_file creates its temporary file in it.
  fs::create_directories(fs::path(target).parent_path(), ec);
  if (ec) return fail(Error(os_error_text(ec.value()), ec.value()));

  std::string content;
  for (const auto& l : lines) content += l + "\n";
  return replace_file(target, content, mode.value_or(default_mode()));
}

}  // namespace tovrel::desktop::apps::platform
