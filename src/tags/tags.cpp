/*
 * Keeps the tags of files in one JSON document that maps each path to its list of tags. Nothing is
 * cached: every call reads and checks the document again under mu_, and tag_items also holds the
 * file lock from reading to writing so that no other window's change is lost. Tags are normalized
 * before they are stored, while paths are stored as given and only normalized for comparison when
 * a folder is loaded.
 */
#include "tags/tags.hpp"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "config/json_file.hpp"
#include "core/json_read.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "platform/read_file.hpp"

namespace tovrel::tags {

namespace fs = std::filesystem;

namespace {

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Works on decoded code points, not bytes: the second byte of "À" (C3 80) lies in the range 7F to
// 9F, though the character is no control character.
bool has_control(std::string_view tag) {
  for (std::size_t at = 0; at < tag.size();)
    if (is_control(text::next_code_point(tag, at))) return true;
  return false;
}

SortedJson fresh_document() {
  SortedJson doc = SortedJson::object();
  doc["entries"] = SortedJson::object();
  doc["version"] = 1;
  return doc;
}

// The tag list of one entry, or the reader's message.
Result<std::vector<std::string>> tag_list(const SortedJson& value) {
  if (!value.is_array()) return fail(json_read::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& tag : value) out.push_back(TRY(json_read::string(tag)));
  return out;
}

// A path with doubled and trailing slashes gone, so that paths compare component by component.
fs::path plain(std::string_view path) {
  // "/a//b/" becomes "/a/b/", which has no file name, so its parent "/a/b" is returned; "/" stays
  // "/". This is done on the text alone, without following links.
  fs::path p = fs::path(path).lexically_normal();
  return p.has_filename() ? p : p.parent_path();
}

}  // namespace

// The result is sorted and free of blanks and duplicates: " b ", "a", "b" and "" give "a", "b".
// The count limit applies to what is left, the length limit to bytes, and a tag over it is
// refused, not shortened.
Result<std::vector<std::string>> normalize(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& tag : tags) {
    std::string_view trimmed = text::trim(tag);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  bool refused = out.size() > kMaxTags || std::any_of(out.begin(), out.end(), [](const std::string& t) {
                   return t.size() > kMaxTagBytes || has_control(t);
                 });
  if (refused) return fail(Error(std::string(kLimits)));
  return out;
}

Result<SortedJson> Tags::read() const {
  // Only a regular file is read: a FIFO or a device at the path is refused without waiting on it.
  auto bytes = platform::read_regular_file(file_.string(), kMaxFileBytes);
  if (!bytes) {
    // No file yet means no tags yet; the first tag_items call then writes this document.
    if (bytes.error().os_code == ENOENT) return fresh_document();
    if (bytes.error().os_code == EFBIG) return fail(Error(std::string(kTooBig)));
    return fail(std::move(bytes).error());
  }
  auto doc = config::parse_document(*bytes);
  if (!doc) return fail(Error(std::string(kInvalid) + ": " + doc.error().message));
  SortedJson value = std::move(doc->value);
  // The integer test comes first because 1.0 would compare equal to 1, and contains() keeps
  // operator[] from adding a missing key.
  const bool supported = value.is_object() && value.contains("version") && value["version"].is_number_integer() &&
                         value["version"] == 1 && value.contains("entries") && value["entries"].is_object();
  if (!supported) return fail(Error(std::string(kUnsupported)));
  core::to_bytes_form(value);  // paths and tags are kept in their text form
  return value;
}

Result<void> Tags::tag_items(const std::vector<std::string>& paths, const std::vector<std::string>& tags) {
  auto normalized = TRY(normalize(tags));
  // Checked before any lock or read, so one bad path refuses the whole call with nothing changed.
  for (const auto& path : paths)
    if (!text::is_valid_utf8(path)) return fail(Error(std::string(kNotUtf8)));

  std::lock_guard lock(mu_);
  // Another window may change the file meanwhile: read it under the lock that both hold to change it.
  auto file_lock = config::lock_for_update(file_);
  SortedJson doc = TRY(read());
  auto entries = doc.find("entries");
  if (entries == doc.end() || !entries->is_object()) return fail(Error(std::string(kInvalid)));
  for (const auto& path : paths) {
    // The given tags replace a path's earlier ones, and an empty list removes its entry.
    if (normalized.empty())
      entries->erase(path);
    else
      (*entries)[path] = normalized;
  }
  {
    SortedJson text = doc;
    core::to_text_form(text);
    if (text.dump(-1, ' ', false, SortedJson::error_handler_t::replace).size() > kMaxFileBytes)
      return fail(Error(std::string(kTooBig)));
  }
  return config::write_json(file_, doc);
}

Result<Counts> Tags::list_all() {
  std::lock_guard lock(mu_);
  SortedJson doc = TRY(read());
  std::map<std::string, std::uint64_t> counts;
  for (const auto& [path, value] : doc["entries"].items())
    for (auto& tag : TRY(tag_list(value))) ++counts[std::move(tag)];
  Counts out(counts.begin(), counts.end());
  // The map delivers tags in name order and the stable sort keeps it among equal counts: a 1, b 3,
  // c 3 becomes b, c, a.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

Result<std::map<std::string, std::vector<std::string>>> Tags::load(const std::string& folder) {
  std::lock_guard lock(mu_);
  SortedJson doc = TRY(read());
  const fs::path parent = plain(folder);
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [path, value] : doc["entries"].items()) {
    fs::path entry = plain(path);
    // Only direct children of the folder pass. The root has no file name and is its own parent, so
    // without the first test it would be listed inside itself. Tag lists are read after this
    // filter, so a malformed one elsewhere does not fail the folder.
    if (!entry.has_filename() || entry.parent_path() != parent) continue;
    out.insert_or_assign(entry.filename().string(), TRY(tag_list(value)));
  }
  return out;
}

}  // namespace tovrel::tags
