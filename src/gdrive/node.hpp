#pragma once
// Drive items as the back end shows them. Drive has no paths: an item has an id, a title that need not
// be unique among its siblings, and a type that may be one of Google's own document types. Here a
// Drive file record becomes a `Node` with a name unique in its folder (slash-free, with the export
// extension of a Google document), virtual folders stand for the places of the account, and a
// per-folder listing cache keyed by folder id lets paths be resolved without asking Drive each time.
// Nothing here touches the network.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "gdrive/records.hpp"
#include "vfs/records.hpp"

namespace tovrel::gdrive {

inline constexpr std::string_view kShortcutType = "application/vnd.google-apps.shortcut";
inline constexpr std::string_view kGoogleTypePrefix = "application/vnd.google-apps.";

// A Google document type that is read as an ordinary file of another type.
struct ExportFormat {
  std::string_view google_type;
  std::string_view export_type;
  std::string_view extension;
};
inline constexpr ExportFormat kExports[] = {
    {"application/vnd.google-apps.document", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     ".docx"},
    {"application/vnd.google-apps.spreadsheet", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     ".xlsx"},
    {"application/vnd.google-apps.presentation",
     "application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    {"application/vnd.google-apps.drawing", "image/png", ".png"},
};
const ExportFormat* export_format(std::string_view google_type);

// The fixed ids of the account's places.
inline constexpr std::string_view kRootId = "@root";      // the account: lists the three places
inline constexpr std::string_view kMyDriveId = "root";    // Drive's own alias of the user's root folder
inline constexpr std::string_view kDrivesId = "@drives";  // "Shared drives"
inline constexpr std::string_view kSharedId = "@shared";  // "Shared with me"

enum class NodeKind {
  Folder,   // a Drive folder
  File,     // bytes that can be downloaded
  Export,   // a Google document read through its export format
  Native,   // any other Google type: no bytes, no export
  Virtual,  // a folder that exists only here
};

struct Node {
  std::string id;      // the item's own id; a virtual folder's marker id
  std::string target;  // the id to list, read or copy: a shortcut's target, else `id`
  NodeKind kind = NodeKind::File;
  const ExportFormat* format = nullptr;  // of an Export
  bool shortcut = false;                 // a shortcut resolved to its target
  std::optional<std::string> drive;      // the shared drive holding it; never for a shortcut
  std::string name;                      // unique within its folder's listing
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // milliseconds since the epoch
  std::optional<std::int64_t> created;
  std::optional<std::string> owner;
  bool writable = false;

  bool is_folder() const { return kind == NodeKind::Folder || kind == NodeKind::Virtual; }
  static Node virtual_folder(std::string id, std::string name);
  // The entry record of the node reached at `path`.
  vfs::FileMeta meta(std::string path) const;
  bool operator==(const Node&) const = default;
};

// The base display name of a record: "/" shown as U+FF0F, NULs dropped, "." and ".." given a "_",
// "Untitled" for nothing, and a Google document's export extension added unless it is there already.
std::string listed_name(const api::DriveFile& file);
Node node(api::DriveFile file, std::string name);
// RFC 3339 (any offset) as milliseconds since the epoch, the fraction cut to whole milliseconds.
std::optional<std::int64_t> millis(const std::optional<std::string>& stamp);

using Entries = std::unordered_map<std::string, Node>;
// The children of one folder under unique names: the oldest item keeps the plain name, later ones of
// the same name are numbered ("a (2).txt") in creation order, skipping numbers other items bear.
Entries name_children(std::vector<api::DriveFile> files);

// The segments of a path that must begin with "/", empty ones dropped.
Result<std::vector<std::string>> components(std::string_view path);
// The parent path and the name of a path that has a parent.
Result<std::pair<std::string, std::string>> split(std::string_view path);

// The listing cache of one back end, shared with its running operations. A folder is known by the id
// it is listed through, so a folder reached by two paths has one listing. One mutex, never held across
// a network wait.
class Cache {
 public:
  using Clock = std::chrono::steady_clock;
  struct Listing {
    Entries entries;
    Clock::time_point loaded;
  };

  // Runs `op` on the folder's entries under the lock; false (and `op` not run) without a listing.
  bool with(const std::string& folder, const std::function<void(Entries&)>& op);
  // A copy of the child `name` of the folder, when the folder is listed and holds it.
  std::optional<Node> lookup(const std::string& folder, const std::string& name);
  // Puts `node` under its name, replacing what was there; dropped when the folder is not listed.
  void insert(const std::string& folder, Node node);
  void remove(const std::string& folder, const std::string& name);

  // A fresh listing of the folder, replacing the one before.
  void store(const std::string& folder, Entries entries, Clock::time_point loaded = Clock::now());
  // When the folder's listing was fetched, if it has one.
  std::optional<Clock::time_point> loaded(const std::string& folder);
  // Whether the folder's listing is less than 20 seconds old.
  bool fresh(const std::string& folder, Clock::time_point now = Clock::now());
  // The entries of the folder's listing, copied.
  std::optional<Entries> entries(const std::string& folder);
  void clear();

 private:
  std::mutex mu_;
  std::unordered_map<std::string, Listing> listings_;
};

}  // namespace tovrel::gdrive
