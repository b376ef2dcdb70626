#include "desktop/clipboard.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/percent.hpp"
#include "core/text.hpp"

namespace tovrel::desktop {

namespace {

constexpr std::string_view kFileScheme = "file://";

// Control bytes, including line breaks, and all non-ASCII bytes are encoded, so a path cannot
// split a line of the list. "%" is encoded too, or decoding would alter names that contain it; "/"
// is kept as separator.
bool encoded(unsigned char c) {
  if (c < 0x20 || c >= 0x7F) return true;
  return std::string_view(" \"#%;<>?[\\]^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
}

// The path of one line of a URI list, when the line names a file of this computer.
std::optional<std::string> file_path(std::string_view line) {
  if (!line.starts_with(kFileScheme)) return std::nullopt;
  std::string_view rest = line.substr(kFileScheme.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !text::ascii_iequals(host, "localhost")) return std::nullopt;
  std::string path = text::percent_decode(rest.substr(slash));
  // A NUL would cut the path short wherever the system reads it; such a line names no file.
  if (path.find('\0') != std::string::npos || !text::is_valid_utf8(path)) return std::nullopt;
  return path;
}

// Empty parts are dropped, so "/a//b/" and "/a/b" give the same components; "." and ".." are kept.
// The views point into the argument.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The system's canonical form of a path; absent when it cannot be resolved.
std::optional<std::string> resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  // Given a null buffer, realpath allocates the result with malloc, so it has to be freed here.
  std::free(real);
  return out;
}

}  // namespace

// Works byte by byte: a space becomes "%20", and "é" in UTF-8 becomes "%C3%A9".
std::string encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (encoded(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string uri_list(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) {
    if (!out.empty()) out.push_back('\n');
    out.append(kFileScheme);
    out.append(encode_path(path));
  }
  return out;
}

// Accepts LF and CRLF line ends. Lines that name no local file, such as comments or web addresses,
// are skipped without failing the rest.
std::vector<std::string> parse_uri_list(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto path = file_path(line)) out.push_back(std::move(*path));
    at = end + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  // Splitting loses the leading slash, so without this check "/a" and "a" would be equal.
  if (a.starts_with('/') != b.starts_with('/')) return false;
  return components(a) == components(b);
}

// ---- the stand-in ------------------------------------------------------------------------------------

Result<void> MemorySelection::offer(std::string target, std::string content) {
  std::lock_guard lock(mu_);
  // A new offer replaces the former one whole, even if that was for another target.
  held_.clear();
  held_.emplace(std::move(target), std::move(content));
  return {};
}

Result<std::optional<std::string>> MemorySelection::fetch(const std::string& target) {
  std::lock_guard lock(mu_);
  auto it = held_.find(target);
  if (it == held_.end() || it->second.empty()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

// ---- the managed clipboard ---------------------------------------------------------------------------

Clipboard::Clipboard(Connector connect) : connect_(std::move(connect)) {}

// Call with connection_mu_ held. A failed attempt stores nothing, so the next call tries again;
// the returned pointer stays owned by connection_.
Result<Selection*> Clipboard::connection() {
  if (!connection_) {
    if (!connect_) return fail(Error(kClipboardUnsupported));
    connection_ = TRY(connect_());
    if (!connection_) return fail(Error(kClipboardUnsupported));
  }
  return connection_.get();
}

Result<void> Clipboard::export_files(const std::vector<std::string>& native_paths) {
  std::lock_guard held(connection_mu_);
  Selection* selection = TRY(connection());
  std::vector<std::string> lines;
  // Paths that cannot be resolved are dropped; the export fails when none is left.
  for (const auto& path : native_paths)
    if (auto real = resolved(path)) lines.push_back(std::move(*real));
  if (lines.empty()) return fail(Error(kClipboardConversion));
  TRY(selection->offer(std::string(kUriList), uri_list(lines)));
  std::lock_guard exported(export_mu_);
  // Recorded after the offer succeeded, so a failed export leaves the previous record in place.
  last_export_ = std::move(lines);
  return {};
}

Result<std::optional<std::vector<std::string>>> Clipboard::import_files() {
  using Answer = std::optional<std::vector<std::string>>;
  std::lock_guard held(connection_mu_);
  Selection* selection = TRY(connection());
  auto bytes = TRY(selection->fetch(std::string(kUriList)));
  if (!bytes) return Answer();
  auto paths = parse_uri_list(*bytes);
  if (paths.empty()) return Answer();
  std::lock_guard exported(export_mu_);
  // Compared pairwise, so the same files in another order count as a foreign list.
  if (paths.size() == last_export_.size()) {
    bool own = true;
    for (std::size_t i = 0; own && i < paths.size(); ++i) own = same_path(paths[i], last_export_[i]);
    if (own) return Answer();
  }
  return Answer(std::move(paths));
}

}  // namespace tovrel::desktop
