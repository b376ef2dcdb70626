#pragma once
// The records of the Drive v3 interface as the system reads them. Every key may be missing (a missing
// text is empty, a missing list empty, a missing flag false, a missing optional absent; null counts as
// missing) and unknown keys are ignored; a value of another type makes the answer undecodable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovrel::gdrive::api {

inline constexpr std::string_view kFolderType = "application/vnd.google-apps.folder";
// The members of a file that every request asks for.
inline constexpr std::string_view kFileFields =
    "id,name,mimeType,size,modifiedTime,createdTime,driveId,shortcutDetails(targetId,targetMimeType),"
    "owners(displayName),capabilities(canEdit,canAddChildren)";

struct ShortcutDetails {
  std::string target_id;
  std::string target_mime_type;
  bool operator==(const ShortcutDetails&) const = default;
};

struct Owner {
  std::string display_name;
  bool operator==(const Owner&) const = default;
};

struct FileCapabilities {
  bool can_edit = false;
  bool can_add_children = false;
  bool operator==(const FileCapabilities&) const = default;
};

struct DriveFile {
  std::string id;
  std::string name;  // may contain "/"
  std::string mime_type;
  std::optional<std::string> size;  // decimal text; absent for folders and Google documents
  std::optional<std::string> modified_time;
  std::optional<std::string> created_time;
  std::optional<std::string> drive_id;  // the shared drive holding the item; absent in My Drive
  std::optional<ShortcutDetails> shortcut_details;
  std::vector<Owner> owners;
  FileCapabilities capabilities;
  bool operator==(const DriveFile&) const = default;
};

struct FileList {
  std::vector<DriveFile> files;
  std::optional<std::string> next_page_token;  // absent on the last page
};

struct About {
  std::string email;
  std::string display_name;
  std::optional<std::uint64_t> limit;  // absent: no limit (or none readable)
  std::uint64_t usage = 0;
};

// What `list` lists: a folder's children (searched in a shared drive when `drive` is set), or what
// other people shared with the account.
struct Scope {
  struct Folder {
    std::string parent;
    std::optional<std::string> drive;
  };
  struct SharedWithMe {};
  std::variant<Folder, SharedWithMe> what;

  static Scope folder(std::string parent, std::optional<std::string> drive = std::nullopt) {
    return Scope{Folder{std::move(parent), std::move(drive)}};
  }
  static Scope shared_with_me() { return Scope{SharedWithMe{}}; }
};

// The changes of `update`; absent fields are not sent.
struct FileChanges {
  std::optional<std::string> name;
  std::optional<std::string> add_parents;
  std::optional<std::string> remove_parents;
  std::optional<bool> trashed;
};

// Readers of answers; the error is the JSON reader's text.
Result<DriveFile> read_file(const Json& v);
Result<FileList> read_file_list(const Json& v);
// A "drives" page, each shared drive given as a writable folder whose id and drive id are its own.
Result<FileList> read_drive_list(const Json& v);
Result<About> read_about(const Json& v);

// An unsigned decimal of 64 bits with an optional leading "+", digits only; none otherwise.
std::optional<std::uint64_t> decimal(std::string_view text);

}  // namespace tovrel::gdrive::api
