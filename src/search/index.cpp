/*
 * Walks a local folder tree into a flat list of entries, stores that list as a JSON snapshot and
 * reads it back with checks. Indexes::build runs inventory and writes through to_sorted_json only
 * when the walk was complete. Indexes::load goes the other way through snapshot_from_text and then
 * compares the stored root with the one asked for. Both sides find the file by hashing the root
 * string, so a folder must be loaded under the exact spelling it was built with.
 */
#include "search/index.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>

#include "config/json_file.hpp"
#include "core/json_read.hpp"
#include "core/sha256.hpp"
#include "operations/jobs.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"
#include "vfs/walk.hpp"

namespace tovrel::search {

namespace {

constexpr std::int64_t kInventoryListings = 16;

Result<InventoryEntry> entry_from_json(const Json& v, const json_read::Parsed<Json>& doc) {
  if (!v.is_object()) return fail(json_read::invalid_type(v, "struct Entry"));
  // Repeated keys are refused before any field is read, so neither value of a pair is silently
  // preferred.
  if (auto twice = doc.twice_among(v, {"file", "parts"})) return fail(json_read::duplicate_field(*twice));
  InventoryEntry e;
  e.file = TRY(vfs::file_meta_from_json(*TRY(json_read::field(v, "file")), doc));
  e.parts = TRY(json_read::strings(*TRY(json_read::field(v, "parts"))));
  return e;
}

}  // namespace

Inventory inventory(const vfs::FileSystemPtr& router, const std::string& root, std::stop_token stop) {
  Inventory out;
  bool over = false;
  using Parts = std::vector<std::string>;
  auto list = [router](const std::string& folder, const Parts&, std::stop_token token) {
    return router->scan_dir(folder, token);
  };
  // An unexpected value ends the walk; the plain return after a failed listing lets the other
  // folders go on, with the error noted for the final status.
  auto visit = [&](const std::string& folder, Parts& parts, Result<std::vector<vfs::FileMeta>>&& listing,
                   vfs::walk::WalkQueue<Parts>& queue) -> std::expected<void, bool> {
    if (!listing) {
      out.errors.push_back(folder + ": " + listing.error().message);
      return {};
    }
    for (auto& meta : *listing) {
      // The names from the root down to this entry: b inside folder a under the root gets {"a",
      // "b"}. Each sibling extends its own copy of the parent's list.
      Parts mine = parts;
      mine.push_back(meta.name);
      // Links and folders the router skips are still recorded below, but not entered; following
      // links could loop. The push must come before meta and mine are moved from.
      if (meta.is_dir && !meta.is_symlink && !router->skip_search(meta.path)) queue.push(meta.path, mine);
      out.entries.push_back(InventoryEntry{std::move(meta), std::move(mine)});
      // Tested after the insertion: exactly kIndexEntries entries still pass, and the next one
      // stops the walk.
      if (out.entries.size() > kIndexEntries) {
        over = true;
        return std::unexpected(true);
      }
    }
    return {};
  };
  auto end = vfs::walk::walk_directories<Parts>({{root, Parts{}}}, kInventoryListings, list, visit, stop);
  // The order decides which cause is reported: the entry limit wins over a stop request, and a
  // stop wins over listing errors. A stop requested just after the last folder also counts as
  // cancelled.
  if (over)
    out.status = "entry_limit";
  else if (stop.stop_requested() || (end && *end == vfs::walk::WalkEnd::stopped))
    out.status = "cancelled";
  else if (!out.errors.empty())
    out.status = "partial";
  else
    out.status = "complete";
  return out;
}

SortedJson to_sorted_json(const Snapshot& s) {
  SortedJson entries = SortedJson::array();
  for (const auto& e : s.entries) {
    SortedJson file = SortedJson::object();
    // An absent optional is written as null, so the key is present in every entry.
    file["child_count"] = e.file.child_count ? SortedJson(*e.file.child_count) : SortedJson(nullptr);
    file["hidden"] = e.file.hidden;
    file["is_dir"] = e.file.is_dir;
    file["is_symlink"] = e.file.is_symlink;
    file["mode"] = e.file.mode ? SortedJson(*e.file.mode) : SortedJson(nullptr);
    file["modified"] = e.file.modified ? SortedJson(*e.file.modified) : SortedJson(nullptr);
    file["name"] = e.file.name;
    file["path"] = e.file.path;
    file["size"] = e.file.size;
    SortedJson entry = SortedJson::object();
    entry["file"] = std::move(file);
    entry["parts"] = e.parts;
    entries.push_back(std::move(entry));
  }
  SortedJson doc = SortedJson::object();
  doc["created"] = s.created;
  doc["entries"] = std::move(entries);
  doc["root"] = s.root;
  return doc;
}

// Takes the object that to_sorted_json writes, or an array of three in the order root, created,
// entries. The three pointers refer into doc, which must outlive their use.
Result<Snapshot> snapshot_from_text(std::string_view text) {
  auto doc = TRY(json_read::parse<Json>(text));
  const Json& v = doc.value;
  Snapshot s;
  const Json* root = nullptr;
  const Json* created = nullptr;
  const Json* entries = nullptr;
  if (v.is_array()) {
    if (v.size() != 3) return fail(json_read::invalid_value(v, "struct Snapshot with 3 elements"));
    root = &v[0];
    created = &v[1];
    entries = &v[2];
  } else if (v.is_object()) {
    if (auto twice = doc.twice_among(v, {"root", "created", "entries"}))
      return fail(json_read::duplicate_field(*twice));
    root = TRY(json_read::field(v, "root"));
    created = TRY(json_read::field(v, "created"));
    entries = TRY(json_read::field(v, "entries"));
  } else {
    return fail(json_read::invalid_type(v, "struct Snapshot"));
  }
  s.root = TRY(json_read::string(*root));
  s.created = TRY(json_read::unsigned_int(*created, 64));
  if (!entries->is_array()) return fail(json_read::invalid_type(*entries, "a sequence"));
  s.entries.reserve(entries->size());
  for (const auto& e : *entries) s.entries.push_back(TRY(entry_from_json(e, doc)));
  return s;
}

namespace index {

std::filesystem::path Indexes::file(const std::string& root) const {
  // The hash gives a name of fixed length with no path separators, whatever the root contains.
  return folder_ / (core::sha256_hex(root) + ".json");
}

Result<Snapshot> Indexes::load(const std::filesystem::path& file, const std::string& root) {
  // Only a regular file is read, never waiting on a FIFO or reading a device without end.
  auto text = platform::read_regular_file(file.string(), kIndexBytes);
  if (!text) {
    const Error& e = text.error();
    if (e.os_code == ENOENT) return fail(Error("Build a snapshot index for this folder first"));
    if (e.os_code == EFBIG) return fail(Error("Index exceeds the size limit"));
    return fail(Error("cannot read " + file.string() + ": " + e.message, e.os_code));
  }
  auto s = TRY(snapshot_from_text(*text));
  // The file name is only a hash, so the root stored inside is compared as well; the entry limit
  // of the build is applied again to what was read.
  if (s.root != root || s.entries.size() > kIndexEntries) return fail(Error("Invalid snapshot index"));
  return s;
}

Result<std::uint64_t> Indexes::build(const vfs::FileSystemPtr& router, const std::string& location,
                                     std::stop_token stop) const {
  if (!location.starts_with("local://")) return fail(Error("Snapshot indexes are available for local folders"));
  auto inv = inventory(router, location, stop);
  // Nothing has been written yet, so an index saved earlier stays as it was. The message carries
  // the status and the listing errors joined by "; ".
  if (inv.status != "complete") {
    std::string joined;
    for (std::size_t i = 0; i < inv.errors.size(); ++i) joined += (i ? "; " : "") + inv.errors[i];
    return fail(Error("Index was not saved: " + inv.status + " " + joined));
  }
  Snapshot s{location, operations::jobs::now(), std::move(inv.entries)};
  const auto count = s.entries.size();
  TRY(config::write_json(file(location), to_sorted_json(s)));
  return count;
}

}  // namespace index

}  // namespace tovrel::search
