/*
 * Turns parsed JSON answers into the Drive records, checking types on the way. Each reader first
 * makes sure its value is an object, then fills a local record through small helpers that leave a
 * field at its default when the key is missing or null. The first value of a wrong type returns
 * through `TRY`, and the half-filled record is dropped with it. Page readers pass an item reader
 * to `list`.
 */
#include "gdrive/records.hpp"

#include "core/json_read.hpp"

namespace tovrel::gdrive::api {

namespace {

// The pointer leads into `v` and is good only while `v` lives unchanged.
const Json* present(const Json& v, std::string_view key) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<void> object(const Json& v, std::string_view what) {
  if (!v.is_object()) return fail(json_read::invalid_type(v, what));
  return {};
}

Result<void> text(const Json& v, std::string_view key, std::string& into) {
  if (const Json* m = present(v, key)) into = TRY(json_read::string(*m));
  return {};
}

// Unlike the plain string overload, this one keeps a missing key apart from an empty text, which
// is stored as a present "".
Result<void> text(const Json& v, std::string_view key, std::optional<std::string>& into) {
  if (const Json* m = present(v, key)) into = TRY(json_read::string(*m));
  return {};
}

Result<void> flag(const Json& v, std::string_view key, bool& into) {
  if (const Json* m = present(v, key)) into = TRY(json_read::boolean(*m));
  return {};
}

// One bad item fails the whole list. A null item is not skipped as a null key is: it goes to
// `read`, whose object check refuses it.
template <class T, class F>
Result<void> list(const Json& v, std::string_view key, std::vector<T>& into, F read) {
  const Json* m = present(v, key);
  if (!m) return {};
  if (!m->is_array()) return fail(json_read::invalid_type(*m, "a sequence"));
  for (const Json& item : *m) into.push_back(TRY(read(item)));
  return {};
}

}  // namespace

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so `n` cannot wrap. With n = 1844674407370955161, a digit 5
    // passes and gives exactly UINT64_MAX, while a 6 lowers the bound to 1844674407370955160 and
    // is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

Result<DriveFile> read_file(const Json& v) {
  TRY(object(v, "struct File"));
  DriveFile f;
  TRY(text(v, "id", f.id));
  TRY(text(v, "name", f.name));
  TRY(text(v, "mimeType", f.mime_type));
  TRY(text(v, "size", f.size));
  TRY(text(v, "modifiedTime", f.modified_time));
  TRY(text(v, "createdTime", f.created_time));
  TRY(text(v, "driveId", f.drive_id));
  if (const Json* s = present(v, "shortcutDetails")) {
    TRY(object(*s, "struct ShortcutDetails"));
    ShortcutDetails d;
    TRY(text(*s, "targetId", d.target_id));
    TRY(text(*s, "targetMimeType", d.target_mime_type));
    // Set even when the target id is missing; the empty id then keeps `node` from treating the
    // item as a shortcut.
    f.shortcut_details = std::move(d);
  }
  TRY(list(v, "owners", f.owners, [](const Json& o) -> Result<Owner> {
    TRY(object(o, "struct Owner"));
    Owner owner;
    TRY(text(o, "displayName", owner.display_name));
    return owner;
  }));
  if (const Json* c = present(v, "capabilities")) {
    TRY(object(*c, "struct Capabilities"));
    TRY(flag(*c, "canEdit", f.capabilities.can_edit));
    TRY(flag(*c, "canAddChildren", f.capabilities.can_add_children));
  }
  return f;
}

Result<FileList> read_file_list(const Json& v) {
  TRY(object(v, "struct FileList"));
  FileList l;
  TRY(list(v, "files", l.files, read_file));
  TRY(text(v, "nextPageToken", l.next_page_token));
  return l;
}

Result<FileList> read_drive_list(const Json& v) {
  TRY(object(v, "struct DriveList"));
  FileList l;
  TRY(list(v, "drives", l.files, [](const Json& d) -> Result<DriveFile> {
    TRY(object(d, "struct SharedDrive"));
    DriveFile f;
    TRY(text(d, "id", f.id));
    TRY(text(d, "name", f.name));
    TRY(text(d, "createdTime", f.created_time));
    // These three are not read from the answer. They let a shared drive pass as a `DriveFile`, so
    // it can be named and turned into a node like any folder.
    f.mime_type = kFolderType;
    f.drive_id = f.id;
    f.capabilities = FileCapabilities{true, true};
    return f;
  }));
  TRY(text(v, "nextPageToken", l.next_page_token));
  return l;
}

Result<About> read_about(const Json& v) {
  TRY(object(v, "struct AboutBody"));
  About a;
  if (const Json* user = present(v, "user")) {
    TRY(object(*user, "struct AboutUser"));
    TRY(text(*user, "emailAddress", a.email));
    TRY(text(*user, "displayName", a.display_name));
  }
  if (const Json* quota = present(v, "storageQuota")) {
    TRY(object(*quota, "struct Quota"));
    std::optional<std::string> limit, usage;
    TRY(text(*quota, "limit", limit));
    TRY(text(*quota, "usage", usage));
    // An unreadable limit ends up absent, the same as no limit, while an unreadable usage counts
    // as 0.
    if (limit) a.limit = decimal(*limit);
    if (usage) a.usage = decimal(*usage).value_or(0);
  }
  return a;
}

}  // namespace tovrel::gdrive::api
