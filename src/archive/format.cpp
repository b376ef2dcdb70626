#include "archive/format.hpp"

#include <vector>

#include "core/calendar.hpp"
#include "core/text.hpp"

namespace tovrel::archive {

namespace {

// The last component of a path; absent for an empty path or one ending in "..".
std::optional<std::string_view> last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

}  // namespace

std::string lossy(std::string_view bytes) { return text::lossy_utf8(bytes); }

std::optional<Format> Format::of(std::string_view path) {
  auto name = last_component(path);
  if (!name) return std::nullopt;
  std::string lower = text::ascii_lower(lossy(*name));
  auto dot = lower.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = lower.substr(dot + 1);
  bool marked = dot >= 4 && lower.compare(dot - 4, 4, ".tar") == 0;
  auto compressed = [](bool tar, Compression c) { return Format{Kind::Compressed, tar, c}; };
  if (ext == "zip") return Format{Kind::Zip};
  if (ext == "7z") return Format{Kind::SevenZip};
  if (ext == "cab") return Format{Kind::Cab};
  if (ext == "tar") return Format{Kind::Tar};
  if (ext == "tgz") return compressed(true, Compression::Gzip);
  if (ext == "tbz" || ext == "tbz2") return compressed(true, Compression::Bzip2);
  if (ext == "txz") return compressed(true, Compression::Xz);
  if (ext == "tzst") return compressed(true, Compression::Zstd);
  if (ext == "gz") return compressed(marked, Compression::Gzip);
  if (ext == "bz2") return compressed(marked, Compression::Bzip2);
  if (ext == "xz") return compressed(marked, Compression::Xz);
  if (ext == "zst") return compressed(marked, Compression::Zstd);
  if (ext == "lz") return compressed(marked, Compression::Lzip);
  if (ext == "lzma") return compressed(marked, Compression::Lzma);
  return std::nullopt;
}

std::optional<std::int64_t> civil_millis(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                         std::int64_t minute, std::int64_t second) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const std::int64_t days = core::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return ((days * 86400) + hour * 3600 + minute * 60 + second) * 1000;
}

Result<void> check_count(std::uint64_t count) {
  if (count > kExtractEntryLimit) return fail(Error(kEntryLimitReached));
  return {};
}

std::string single_member_name(std::string_view archive_path) {
  auto name = last_component(archive_path);
  if (!name) return "content";
  std::string text = lossy(*name);
  auto dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0) return "content";
  return text.substr(0, dot);
}

bool member_path_into(std::string_view name, std::string& out) {
  out.clear();
  const std::size_t n = name.size();
  std::size_t start = 0;
  while (start <= n) {
    std::size_t end = start;
    for (; end < n && name[end] != '/' && name[end] != '\\'; ++end)
      if (name[end] == '\0') return false;
    std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    out += '/';
    out += part;
  }
  return !out.empty();
}

std::optional<std::string> member_path(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  if (!member_path_into(name, out)) return std::nullopt;
  return out;
}

std::string folder_name(std::string_view archive_name) {
  auto dot = archive_name.rfind('.');
  std::string stem(dot == std::string_view::npos ? archive_name : archive_name.substr(0, dot));
  if (stem.size() >= 4 && text::ascii_lower(stem.substr(stem.size() - 4)) == ".tar") stem.resize(stem.size() - 4);
  if (stem.empty() || stem == "." || stem == "..") return "Archive";
  return stem;
}

bool is_picture(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = text::ascii_lower(name.substr(dot + 1));
  for (const char* p : {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "avif", "ico"})
    if (ext == p) return true;
  return false;
}

bool is_readme(std::string_view name) {
  std::string lower = text::ascii_lower(name);
  auto dot = lower.find('.');
  std::string stem = lower.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : lower.substr(dot + 1);
  if (stem != "readme") return false;
  for (const char* e : {"", "md", "markdown", "txt", "rst", "org"})
    if (ext == e) return true;
  return false;
}

}  // namespace tovrel::archive
