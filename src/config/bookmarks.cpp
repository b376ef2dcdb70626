/*
 * Turns GTK's line-based bookmark text or a legacy JSON array into system::Bookmark values,
 * without touching the disk. The two routes treat bad input differently: gtk_bookmarks drops a
 * rejected line and goes on, while read_bookmarks gives up at the first bad entry. load_config
 * relies on that failure to leave the legacy file in place.
 */
#include "config/bookmarks.hpp"

#include <nlohmann/json.hpp>

#include "core/json_read.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"

namespace tovrel::config {

namespace {

// The last component of a path ("/a/b/" gives "b"); none for "/", "" and paths that end in "..".
std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view part = path.substr(start, end - start);
    // Empty parts and "." leave the earlier answer standing, so "/a/b/./" still gives "b".
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::optional<system::Bookmark> gtk_bookmark(std::string_view line) {
  size_t space = line.find(' ');
  std::string_view uri = line.substr(0, space);
  std::string_view label = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (uri.size() < 7 || !uri.starts_with("file://")) return std::nullopt;
  std::string path = text::percent_decode(uri.substr(7));
  if (!text::is_valid_utf8(path)) return std::nullopt;
  std::string_view trimmed = text::trim(label);
  std::string name;
  if (!trimmed.empty()) {
    name = std::string(trimmed);
  } else {
    auto last = last_component(path);
    if (!last) return std::nullopt;
    name = text::lossy_utf8(*last);
  }
  return system::Bookmark{std::move(name), std::move(path)};
}

std::vector<system::Bookmark> gtk_bookmarks(std::string_view text) {
  std::vector<system::Bookmark> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // In a file with CRLF line ends, the carriage return would otherwise become part of a path
    // that has no label.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto b = gtk_bookmark(line)) out.push_back(std::move(*b));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

Result<system::Bookmark> read_bookmark(const SortedJson& value, const Document& doc) {
  // The parsed object keeps one value per key, so a repeated key can only be learned from the
  // document.
  if (auto twice = doc.twice(value)) return fail(json_read::duplicate_field(*twice));
  return system::bookmark_from_json(Json(value));
}

Result<std::vector<system::Bookmark>> read_bookmarks(const Document& doc) {
  if (!doc.value.is_array()) return fail(json_read::invalid_type(Json(doc.value), "a sequence"));
  std::vector<system::Bookmark> out;
  for (const auto& entry : doc.value) out.push_back(TRY(read_bookmark(entry, doc)));
  return out;
}

}  // namespace tovrel::config
