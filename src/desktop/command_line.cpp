/*
 * Turns a window's argument list into the folder to open, the workspace id and the hand-off flag.
 * `launch_folder` scans the arguments first and only then converts the one it chose, through
 * `from_file_url` for "file:" addresses or `absolute_lexically` for plain paths; neither checks
 * that the folder exists. The functions that take `args` work on that list alone, so they can be
 * called with made-up arguments, while `process_arguments` and `requested_directory` use this
 * process's own command line. No state is kept between calls.
 */
#include "desktop/command_line.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string_view>

#include "core/text.hpp"

namespace tovrel::desktop {

namespace {

// `substr` clamps its length, so an `s` shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes in a single pass: "%2541" gives "%41", not "A". A "%" without two hex digits after it is
// kept literally, so "100%" and "%zz" come out unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Segments are compared while still percent-encoded, so the encoded spellings of a dot have to be
// recognised here.
bool is_dot(std::string_view seg) { return seg == "." || iequals_ascii(seg, "%2e"); }
bool is_dot_dot(std::string_view seg) {
  return seg == ".." || iequals_ascii(seg, ".%2e") || iequals_ascii(seg, "%2e.") || iequals_ascii(seg, "%2e%2e");
}

// The path of a "file:" address as the URL standard reads it, dot segments resolved; none when the
// address has a host other than localhost.
std::optional<std::string> file_url_path(std::string_view text) {
  std::string rest(text.substr(5));
  for (char& c : rest)
    if (c == '\\') c = '/';
  // The cut is made on the encoded text, so an encoded "%23" survives and later decodes to a "#"
  // in the folder's name. It must also come before `view` is taken, because `view` and the
  // segments point into `rest`.
  if (auto cut = rest.find_first_of("?#"); cut != std::string::npos) rest.resize(cut);
  std::string_view view(rest);
  std::string path;
  if (starts_with(view, "//")) {
    view.remove_prefix(2);
    std::size_t slash = view.find('/');
    std::string_view host = view.substr(0, slash);
    std::string decoded_host = percent_decode(host);
    if (!decoded_host.empty() && !iequals_ascii(decoded_host, "localhost")) return std::nullopt;
    view = slash == std::string_view::npos ? std::string_view() : view.substr(slash);
  }
  // Resolve "." and ".." segments; the path always begins with "/".
  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  if (!view.empty() && view[0] == '/') pos = 1;
  bool trailing = false;
  while (pos <= view.size()) {
    std::size_t end = view.find('/', pos);
    std::string_view seg = view.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    bool last = end == std::string_view::npos;
    if (is_dot_dot(seg)) {
      // A ".." at the root has nothing to remove and is dropped: "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end still names a folder, so the path keeps a final slash: "/a/b/.."
      // gives "/a/". A later ordinary segment clears the flag again.
      trailing = true;
    } else if (is_dot(seg)) {
      trailing = true;
    } else {
      // Empty segments are kept, so "/a/" is stored as "a" and "" and the join below restores its
      // final slash.
      segments.push_back(seg);
      trailing = false;
    }
    if (last) break;
    pos = end + 1;
  }
  path = "/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    path += segments[i];
    if (i + 1 < segments.size()) path += "/";
  }
  if (trailing && path.back() != '/') path += "/";
  return path;
}

std::optional<std::string> from_file_url(std::string_view candidate) {
  auto raw = file_url_path(candidate);
  if (!raw) return std::nullopt;
  // Decoding comes after the segments are resolved, so an encoded slash does not separate segments
  // there: "a%2Fb" is one segment until this step.
  std::string decoded = percent_decode(*raw);
  // Escapes such as "%FF" or "%00" can produce bytes that are not UTF-8, or a NUL that would end
  // the path early in system calls; such an address gives no folder.
  if (!text::is_valid_utf8(decoded) || decoded.find('\0') != std::string::npos) return std::nullopt;
  // "/C:/x" names a folder "C:" under the root here: it stays as it is.
  return decoded;
}

// The candidate made absolute without touching the file system.
std::optional<std::string> absolute_lexically(const std::string& candidate) {
  std::string combined;
  if (!candidate.empty() && candidate[0] == '/') {
    combined = candidate;
  } else {
    char buf[4096];
    // Fails when the working folder has been removed or its path does not fit the buffer; there is
    // then no folder to open.
    if (!::getcwd(buf, sizeof buf)) return std::nullopt;
    combined = std::string(buf) + "/" + candidate;
  }
  // Only a path given with exactly two leading slashes keeps them; the join with a working
  // folder of "/" makes two that were never asked for.
  std::size_t given = 0;
  while (given < candidate.size() && candidate[given] == '/') ++given;
  std::size_t leading = 0;
  while (leading < combined.size() && combined[leading] == '/') ++leading;
  std::string out = given == 2 ? "//" : "/";
  bool first = true;
  std::size_t pos = leading;
  // Drops empty and "." segments but keeps "..", because behind a symbolic link removing it could
  // name a different folder. In "/home/u", "./a//../b" becomes "/home/u/a/../b".
  while (pos < combined.size()) {
    std::size_t end = combined.find('/', pos);
    if (end == std::string::npos) end = combined.size();
    std::string_view seg(combined.data() + pos, end - pos);
    if (!seg.empty() && seg != ".") {
      if (!first) out += "/";
      out += seg;
      first = false;
    }
    pos = end + 1;
  }
  if (candidate.size() > 0 && candidate.back() == '/' && out.back() != '/') out += "/";
  return out;
}

}  // namespace

// The scan goes on after a candidate is found, since a later `--directory` still replaces it and a
// later `--workspace` still clears the hand-off. The `--directory` value is returned exactly as
// given, without decoding or joining to the working folder.
std::optional<LaunchFolder> launch_folder(const std::vector<std::string>& args) {
  std::optional<std::string> candidate;
  bool workspace = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--directory") {
      if (i + 1 >= args.size()) return std::nullopt;
      return LaunchFolder{args[i + 1], false};
    }
    if (starts_with(a, "--directory=")) return LaunchFolder{a.substr(12), false};
    if (a == "--workspace") {
      workspace = true;
      // Skips the id so that it is not taken for the folder: `--workspace 7 /tmp` gives "/tmp"
      // with `hand_off` false.
      ++i;
      continue;
    }
    if (starts_with(a, "--workspace=")) {
      workspace = true;
      continue;
    }
    if (!candidate && !a.empty() && a[0] != '-') candidate = a;
  }
  if (!candidate) return std::nullopt;
  std::optional<std::string> folder;
  if (candidate->size() >= 5 && iequals_ascii(std::string_view(*candidate).substr(0, 5), "file:"))
    folder = from_file_url(*candidate);
  else if (candidate->find("://") != std::string::npos)
    folder = *candidate;
  else
    folder = absolute_lexically(*candidate);
  if (!folder) return std::nullopt;
  return LaunchFolder{std::move(*folder), !workspace};
}

std::optional<std::string> requested_workspace(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--workspace") {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
    // `--workspace=` with nothing after it gives an empty id, not none.
    if (starts_with(args[i], "--workspace=")) return args[i].substr(12);
  }
  return std::nullopt;
}

bool opened_by_tovrel(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--workspace" || a == "--directory" || starts_with(a, "--workspace=") || starts_with(a, "--directory="))
      return true;
  return false;
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t pos = 0;
  bool program = true;
  // Each argument in the kernel's list ends with a NUL, so an empty argument is kept as an empty
  // text, while the last NUL adds nothing. If the file cannot be read, the list is empty.
  while (pos < all.size()) {
    std::size_t end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    if (!program) out.emplace_back(all.substr(pos, end - pos));
    program = false;
    pos = end + 1;
  }
  return out;
}

std::optional<std::string> requested_directory() {
  auto launch = launch_folder(process_arguments());
  if (!launch) return std::nullopt;
  return launch->folder;
}

}  // namespace tovrel::desktop
