/*
 * Splits, joins and cleans "/"-separated paths, recognises GVfs paths, and looks up names in
 * passwd-format files. parent and file_name cut trailing slashes first, so "/a/b/" acts like
 * "/a/b"; title and crumbs build on them. Apart from id_name, which reads its file anew at each
 * call, the functions work on text alone.
 */
#include "vfs/posix.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "core/text.hpp"

namespace tovrel::vfs::posix {

namespace {

// The root "/" becomes empty here, so callers must cope with an empty result.
std::string_view trim_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string quote_name(std::string_view name) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < name.size()) {
    char32_t cp = text::next_code_point(name, pos);
    switch (cp) {
      // continue inside the switch starts the next turn of the while loop, so an escaped character
      // skips the general output below.
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (!text::is_printable(cp) || text::is_grapheme_extend(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      text::append_utf8(out, cp);
    }
  }
  out += '"';
  return out;
}

Result<std::string> join(std::string_view folder, std::string_view name) {
  // The name must be exactly one path component: a slash or ".." could lead out of the folder, and
  // a NUL would cut the path short in a C call.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return fail(Error("invalid name: " + quote_name(name)));
  std::string out;
  out.reserve(folder.size() + name.size() + 1);
  out += folder;
  // Joining "a" to "/" gives "/a" rather than "//a"; an empty folder also gives "/a".
  if (folder.empty() || folder.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string> parent(std::string_view path) {
  std::string_view trimmed = trim_trailing_slashes(path);
  auto slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // For "/a/b" slash is 2 and the answer is "/a". For "/a" slash is 0, so the next line answers
  // "/". The root was trimmed to nothing and has already returned.
  if (slash > 0) return std::string(trimmed.substr(0, slash));
  if (trimmed.size() > 1) return std::string("/");
  return std::nullopt;
}

Result<std::string> file_name(std::string_view path) {
  std::string_view trimmed = trim_trailing_slashes(path);
  auto slash = trimmed.rfind('/');
  std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty()) return fail(Error(std::string(path) + " has no name"));
  return std::string(name);
}

std::string title(std::string_view path) {
  auto name = file_name(path);
  // The root has no name, so it is its own title.
  return name ? std::move(*name) : std::string(path);
}

std::vector<Crumb> crumbs(std::string_view path) {
  std::vector<Crumb> steps;
  std::optional<std::string> current{std::string(path)};
  while (current) {
    steps.push_back(Crumb{title(*current), *current});
    current = parent(*current);  // always shorter, so this ends
  }
  // Collected from the path upwards, then reversed: "/a/b" gives "/", "/a", "/a/b".
  return {steps.rbegin(), steps.rend()};
}

bool is_within(std::string_view path, std::string_view root) {
  std::string_view r = trim_trailing_slashes(root);
  if (path == r) return true;
  // The slash test keeps "/ab" out of "/a". With the root "/" r is empty, and an absolute path
  // passes because its first character is the slash.
  return path.size() > r.size() && path.starts_with(r) && path[r.size()] == '/';
}

std::string normalize(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root ".." has no effect: "/../a" gives "/a", while "/a/./b/../c" gives "/a/c". This
      // is done on the text alone, without following symlinks.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out = "/";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

}  // namespace tovrel::vfs::posix

namespace tovrel::vfs {

bool is_gvfs(std::string_view path) {
  constexpr std::string_view kRuntime = "/run/user/";
  if (path.size() < 10 || !path.starts_with(kRuntime)) return false;
  // Parts: "", "run", "user", the user id, then the one that must be "gvfs".
  std::string_view rest = path.substr(kRuntime.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  rest = rest.substr(slash + 1);
  // With no further slash find answers npos and the whole rest is compared, so the folder itself
  // matches too; "gvfs2" does not.
  return rest.substr(0, rest.find('/')) == "gvfs";
}

namespace {

std::optional<std::string> read_text_file(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt read before any data arrives, so the read is tried again instead of
    // failing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// An unsigned 32-bit decimal number: an optional "+", then digits only, at least one.
std::optional<std::uint32_t> parse_id(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value is at most 32 bits wide before the next multiplication and
    // the 64-bit arithmetic cannot wrap.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::string> id_name(const std::string& file, std::uint32_t id) {
  auto data = read_text_file(file);
  if (!data || !text::is_valid_utf8(*data)) return std::nullopt;
  std::string_view rest = *data;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    auto first = line.find(':');
    if (first == std::string_view::npos) continue;
    auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    auto third = line.find(':', second + 1);
    std::string_view number =
        line.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1);
    // In "ann:x:1000:1000" number is "1000" and the answer "ann". A number that does not parse is
    // an empty optional, which never equals id. The first matching line wins.
    if (parse_id(number) == id) return std::string(line.substr(0, first));
  }
  return std::nullopt;
}

}  // namespace tovrel::vfs
