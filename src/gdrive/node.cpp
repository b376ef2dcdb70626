/*
 * Turns Drive file records into nodes and keeps each folder's nodes in a map behind one mutex. A
 * page of records goes through `name_children`, which orders them, takes a base name for each from
 * `listed_name`, settles clashes, and hands record and final name to `node` to resolve shortcuts,
 * classify the type and parse size and times. The resulting `Entries` map has the shape
 * `Cache::store` takes. `lookup`, `insert` and `remove` reach a stored listing through
 * `Cache::with`, so each is one step under the lock.
 */
#include "gdrive/node.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/calendar.hpp"
#include "core/text.hpp"
#include "vfs/posix.hpp"

namespace tovrel::gdrive {

namespace {

constexpr std::string_view kFullwidthSolidus = "\xEF\xBC\x8F";  // U+FF0F
// Compared strictly in `Cache::fresh`: a listing exactly 20 seconds old is already stale.
constexpr auto kFresh = std::chrono::seconds(20);

// The type a record stands for: a shortcut's target type, else its own.
std::string_view effective_type(const api::DriveFile& file) {
  if (file.mime_type == kShortcutType && file.shortcut_details) return file.shortcut_details->target_mime_type;
  return file.mime_type;
}

// Looks at the first `n` characters only; whatever follows them is left for the caller to check.
bool digits(std::string_view s, std::size_t n) {
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Neither checks its input nor guards against overflow: callers pass two or four characters that
// `digits` has accepted.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

// The pointer leads into the constant table, so a node can keep it for the whole run and nobody
// frees it.
const ExportFormat* export_format(std::string_view google_type) {
  for (const auto& row : kExports)
    if (row.google_type == google_type) return &row;
  return nullptr;
}

std::string listed_name(const api::DriveFile& file) {
  std::string name;
  // Working byte by byte is sound for UTF-8, where the bytes of "/" and NUL do not occur inside a
  // longer sequence.
  for (char c : file.name) {
    if (c == '/')
      name += kFullwidthSolidus;
    else if (c != '\0')
      name += c;
  }
  // Has to follow the loop: a title of a NUL and a dot is "." only once the NUL is gone, and one
  // of NULs alone is empty only then.
  if (name == "." || name == "..")
    name += "_";
  else if (name.empty())
    name = "Untitled";
  // The comparison ignores case, so "Plan.DOCX" stays as it is while "Plan" becomes "Plan.docx".
  // Coming last, it also turns an untitled document into "Untitled.docx".
  if (const ExportFormat* format = export_format(effective_type(file))) {
    if (!text::to_lower(name).ends_with(format->extension)) name += format->extension;
  }
  return name;
}

std::optional<std::int64_t> millis(const std::optional<std::string>& stamp) {
  if (!stamp) return std::nullopt;
  // The length test comes first and guards the indexing after it: 19 characters of date and time
  // plus at least one for the zone.
  std::string_view s = *stamp;
  // YYYY-MM-DDTHH:MM:SS
  if (s.size() < 20 || !digits(s, 4) || s[4] != '-' || !digits(s.substr(5), 2) || s[7] != '-' ||
      !digits(s.substr(8), 2) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s.substr(11), 2) ||
      s[13] != ':' || !digits(s.substr(14), 2) || s[16] != ':' || !digits(s.substr(17), 2))
    return std::nullopt;
  const int year = number(s.substr(0, 4)), month = number(s.substr(5, 2)), day = number(s.substr(8, 2));
  const int hour = number(s.substr(11, 2)), minute = number(s.substr(14, 2)), second = number(s.substr(17, 2));
  // The month is checked before the day because `days_in_month` needs a valid month. A leap
  // second, written as 60, is refused.
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > core::days_in_month(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  s.remove_prefix(19);
  std::int64_t fraction = 0;
  if (s.starts_with('.')) {
    s.remove_prefix(1);
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      // Digits past the third are consumed but not counted, so ".1239" gives 123; the padding
      // below turns ".5" into 500.
      if (n < 3) fraction = fraction * 10 + (s[n] - '0');
      ++n;
    }
    if (n == 0) return std::nullopt;
    for (std::size_t i = n; i < 3; ++i) fraction *= 10;
    s.remove_prefix(n);
  }
  std::int64_t offset = 0;  // minutes east of UTC
  if (s == "Z" || s == "z") {
    offset = 0;
  } else if (s.size() == 6 && (s[0] == '+' || s[0] == '-') && digits(s.substr(1), 2) && s[3] == ':' &&
             digits(s.substr(4), 2)) {
    const int oh = number(s.substr(1, 2)), om = number(s.substr(4, 2));
    if (oh > 23 || om > 59) return std::nullopt;
    // "+05:30" gives 330 and "-08:00" gives -480.
    offset = (oh * 60 + om) * (s[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Local time east of UTC runs ahead, so the offset is subtracted: 1970-01-01T01:00:00+01:00 is
  // 3600 - 3600 = 0.
  const std::int64_t seconds =
      core::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
      minute * 60 + second - offset * 60;
  // The fraction counts forward even before 1970: half a second before the epoch is -1 * 1000 +
  // 500 = -500.
  return seconds * 1000 + fraction;
}

Node Node::virtual_folder(std::string id, std::string name) {
  Node n;
  // Copied before `id` is moved from on the next line.
  n.target = id;
  n.id = std::move(id);
  n.kind = NodeKind::Virtual;
  n.name = std::move(name);
  return n;
}

Node node(api::DriveFile file, std::string name) {
  Node n;
  // Settled before anything is moved out of `file`. A shortcut without a target id keeps its own
  // type and so ends up as Native.
  const bool shortcut =
      file.shortcut_details && file.mime_type == kShortcutType && !file.shortcut_details->target_id.empty();
  std::string type;
  if (shortcut) {
    n.target = std::move(file.shortcut_details->target_id);
    type = std::move(file.shortcut_details->target_mime_type);
    n.shortcut = true;
  } else {
    n.target = file.id;
    type = std::move(file.mime_type);
    n.drive = std::move(file.drive_id);
  }
  n.id = std::move(file.id);
  n.name = std::move(name);
  // The folder type and the exportable types also begin with the Google prefix, so the prefix test
  // must come after both.
  if (type == api::kFolderType) {
    n.kind = NodeKind::Folder;
  } else if (const ExportFormat* format = export_format(type)) {
    n.kind = NodeKind::Export;
    n.format = format;
  } else if (type.starts_with(kGoogleTypePrefix)) {
    n.kind = NodeKind::Native;
  } else {
    n.kind = NodeKind::File;
  }
  n.writable = n.kind == NodeKind::Folder ? file.capabilities.can_add_children : file.capabilities.can_edit;
  // An absent size and an unreadable one both become 0.
  n.size = file.size ? api::decimal(*file.size).value_or(0) : 0;
  n.modified = millis(file.modified_time);
  n.created = millis(file.created_time);
  if (!file.owners.empty() && !file.owners.front().display_name.empty())
    n.owner = std::move(file.owners.front().display_name);
  return n;
}

vfs::FileMeta Node::meta(std::string path) const {
  vfs::FileMeta m;
  m.name = name;
  m.path = vfs::EntryPath(std::move(path));
  m.is_dir = is_folder();
  // Only a shortcut to a folder is shown as a link; one to a file looks like an ordinary file.
  m.is_symlink = shortcut && kind == NodeKind::Folder;
  m.hidden = false;
  m.size = size;
  m.modified = modified;
  // The item's identity is its Drive id, which the record's device and inode numbers cannot hold: the
  // back end keeps the node beside the record instead.
  return m;
}

Entries name_children(std::vector<api::DriveFile> files) {
  // Stamps are compared as text, and the id breaks ties, so the numbering does not depend on the
  // order the records came in.
  std::sort(files.begin(), files.end(), [](const api::DriveFile& a, const api::DriveFile& b) {
    if (a.created_time != b.created_time) return a.created_time < b.created_time;  // absent sorts first
    return a.id < b.id;
  });
  std::vector<std::string> names;
  names.reserve(files.size());
  std::unordered_set<std::string> taken;
  // All base names are reserved before any number is given out. With "a.txt", "a.txt" and "a
  // (2).txt", the second file skips 2 and becomes "a (3).txt", and the third keeps its name.
  for (const auto& f : files) {
    names.push_back(listed_name(f));
    taken.insert(names.back());
  }
  Entries entries;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string name = std::move(names[i]);
    // Tests `entries`, not `taken`, which already holds every base name: the first bearer must
    // pass here unnumbered.
    if (entries.contains(name)) {
      const auto dot = name.rfind('.');
      // The number goes before the last dot, so "a.tar.gz" becomes "a.tar (2).gz"; a leading dot
      // does not count, so ".rc" becomes ".rc (2)".
      const bool split_here = dot != std::string::npos && dot != 0;
      const std::string stem = split_here ? name.substr(0, dot) : name;
      const std::string extension = split_here ? name.substr(dot) : std::string();
      for (std::uint64_t n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (taken.insert(candidate).second) {
          name = std::move(candidate);
          break;
        }
      }
    }
    Node child = node(std::move(files[i]), name);
    entries.insert_or_assign(std::move(name), std::move(child));
  }
  return entries;
}

Result<std::vector<std::string>> components(std::string_view path) {
  if (!path.starts_with('/')) return fail(Error(std::string(path) + ": expected a path starting with /"));
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound includes `size()` and ends the loop once `start` passes it. "/" gives no parts, and
  // "/a//b/" gives "a" and "b".
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

Result<std::pair<std::string, std::string>> split(std::string_view path) {
  auto parent = vfs::posix::parent(path);
  if (!parent) return fail(Error(std::string(path) + " cannot be changed"));
  auto name = TRY(vfs::posix::file_name(path));
  return std::pair{std::move(*parent), std::move(name)};
}

// `op` must not call back into the cache, since the mutex is not recursive, nor keep a reference
// to the entries after it returns.
bool Cache::with(const std::string& folder, const std::function<void(Entries&)>& op) {
  std::lock_guard lock(mu_);
  auto it = listings_.find(folder);
  if (it == listings_.end()) return false;
  op(it->second.entries);
  return true;
}

// An unlisted folder and a missing child both give nothing; `loaded` tells them apart.
std::optional<Node> Cache::lookup(const std::string& folder, const std::string& name) {
  std::optional<Node> found;
  (void)with(folder, [&](Entries& entries) {  // an unlisted folder holds nothing known
    if (auto it = entries.find(name); it != entries.end()) found = it->second;
  });
  return found;
}

// The listing keeps its load time. A renamed node does not displace its entry under the old name,
// which the caller has to remove.
void Cache::insert(const std::string& folder, Node node) {
  (void)with(folder, [&](Entries& entries) {  // dropped when the folder is not listed
    std::string name = node.name;
    entries.insert_or_assign(std::move(name), std::move(node));
  });
}

void Cache::remove(const std::string& folder, const std::string& name) {
  (void)with(folder, [&](Entries& entries) { entries.erase(name); });  // nothing to remove unlisted
}

void Cache::store(const std::string& folder, Entries entries, Clock::time_point loaded) {
  std::lock_guard lock(mu_);
  listings_.insert_or_assign(folder, Listing{std::move(entries), loaded});
}

std::optional<Cache::Clock::time_point> Cache::loaded(const std::string& folder) {
  std::lock_guard lock(mu_);
  auto it = listings_.find(folder);
  if (it == listings_.end()) return std::nullopt;
  return it->second.loaded;
}

// The lock is released before the comparison, so the listing may be replaced or cleared by the
// time the caller acts on the answer.
bool Cache::fresh(const std::string& folder, Clock::time_point now) {
  auto at = loaded(folder);
  return at && now - *at < kFresh;
}

std::optional<Entries> Cache::entries(const std::string& folder) {
  std::lock_guard lock(mu_);
  auto it = listings_.find(folder);
  if (it == listings_.end()) return std::nullopt;
  return it->second.entries;
}

void Cache::clear() {
  std::lock_guard lock(mu_);
  listings_.clear();
}

}  // namespace tovrel::gdrive
