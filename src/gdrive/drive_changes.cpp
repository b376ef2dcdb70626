// The changing operations of the Drive back end: every change acts on Drive by id, never replaces an
// existing item, and updates the listings it touched so the next resolution needs no new listing.
#include "gdrive/drive_fs.hpp"
#include "vfs/posix.hpp"

namespace tovrel::gdrive {

namespace {

std::string inside(const std::string& to, const std::string& from) { return to + " is inside " + from; }

std::string keep_extension(std::string_view extension) {
  return "Keep the " + std::string(extension) + " extension: this Google document is shown as the file it downloads as";
}

}  // namespace

// Checks that a new item may be made at `path`; the create, copy, relocate and upload paths all go
// through it first. Drive itself allows several items of one title in a folder, so the lookup of
// the name here is what keeps changes from doubling or hiding an item. The parent comes back with
// its `target`, the id that requests and cache updates use.
Result<std::pair<Node, std::string>> GoogleDriveFS::slot(const std::string& path, std::stop_token stop) {
  auto [parent_path, name] = TRY(split(path));
  auto parent = TRY(resolve(parent_path, stop));
  if (parent.kind == NodeKind::Virtual)
    return tovrel::fail(Error("Files cannot be added to " + parent.name + ". Choose a folder inside it"));
  if (parent.kind != NodeKind::Folder || !parent.writable)
    return tovrel::fail(Error("This Google account can view " + parent.name + " but not add files to it"));
  if (TRY(child(parent, name, stop))) return tovrel::fail(Error(path + " already exists"));
  return std::pair{std::move(parent), std::move(name)};
}

// Creates the folder under the title from drive_title but caches it under the listed name, so the
// path just given resolves at once. The cache changes only after Drive has answered with a record.
Result<void> GoogleDriveFS::create_dir(const std::string& path, std::stop_token stop) {
  auto [parent, name] = TRY(slot(path, stop));
  auto record = api_->create(parent.target, drive_title(name), std::string(api::kFolderType), stop);
  if (!record) return tovrel::fail(fail(record.error()));
  cache_.insert(parent.target, node(std::move(*record), name));
  return {};
}

// An existing path already fails in slot, before any create request, so this cannot empty a file
// that is there.
Result<void> GoogleDriveFS::create_file(const std::string& path, const std::optional<std::string>&,
                                        std::stop_token stop) {
  auto [parent, name] = TRY(slot(path, stop));
  auto record = api_->create(parent.target, drive_title(name), std::nullopt, stop);
  if (!record) return tovrel::fail(fail(record.error()));
  cache_.insert(parent.target, node(std::move(*record), name));
  return {};
}

Result<void> GoogleDriveFS::trash_one(const std::string& path, std::stop_token stop) {
  auto [parent, item] = TRY(entry_of(path, stop));
  return trash_node(parent, item, stop);
}

// Acts on `item.id`, not `item.target`: for a shortcut the item itself goes to the trash and what
// it points to stays. The listing entry is removed only once Drive has confirmed the update.
Result<void> GoogleDriveFS::trash_node(const Node& parent, const Node& item, std::stop_token stop) {
  api::FileChanges changes;
  changes.trashed = true;
  auto record = api_->update(item.id, changes, stop);
  if (!record) return tovrel::fail(fail(record.error()));
  cache_.remove(parent.target, item.name);
  return {};
}

// Nothing is deleted for good: Drive keeps a trashed folder with everything in it.
Result<void> GoogleDriveFS::delete_item(const std::string& path, bool, std::stop_token stop) {
  return trash_one(path, stop);
}

// Goes on after a failure and joins the messages with line breaks. If the second of three paths
// fails, the first and third are still trashed and the error holds one message.
Result<void> GoogleDriveFS::trash(const std::vector<std::string>& paths, std::stop_token stop) {
  std::string failures;
  for (const auto& path : paths) {
    auto done = trash_one(path, stop);
    if (done) continue;
    if (!failures.empty()) failures += "\n";
    failures += done.error().message;
  }
  if (!failures.empty()) return tovrel::fail(Error(failures));
  return {};
}

// Renames, moves or does both in a single update request. The source must exist and the
// destination must be free before anything is sent, so a destination that exists is an error and
// not a replacement.
Result<void> GoogleDriveFS::relocate(const std::string& from, const std::string& to, std::stop_token stop) {
  auto [old_parent, item] = TRY(entry_of(from, stop));
  auto [new_parent, name] = TRY(slot(to, stop));
  // Parents are compared by `target`, so two paths that lead to the same folder count as a plain
  // rename.
  const bool moves = new_parent.target != old_parent.target;
  // entry_of lets through just one virtual parent, the shared-with-me place. It is a view and not
  // a folder, so there is no parent here that `remove_parents` could name.
  if (moves && old_parent.kind == NodeKind::Virtual)
    return tovrel::fail(Error("Items in " + old_parent.name + " can be copied but not moved"));
  std::string title = name;
  // An exported document is listed with an extension that its Drive title lacks, so the extension
  // is required in the new name and cut from the title. With the extension .docx, "Report.docx"
  // gives 11 - 5 = 6 characters, the title "Report".
  if (item.kind == NodeKind::Export) {
    const std::string_view extension = item.format->extension;
    if (!name.ends_with(extension)) return tovrel::fail(Error(keep_extension(extension)));
    title = name.substr(0, name.size() - extension.size());
  }
  api::FileChanges changes;
  // A move that keeps the name sends no title, so a title that the listing shows in another form
  // is not rewritten.
  if (name != item.name) changes.name = drive_title(title);
  if (moves) {
    changes.add_parents = new_parent.target;
    changes.remove_parents = old_parent.target;
  }
  auto record = api_->update(item.id, changes, stop);
  if (!record) return tovrel::fail(fail(record.error()));
  cache_.remove(old_parent.target, item.name);
  cache_.insert(new_parent.target, node(std::move(*record), name));
  return {};
}

Result<void> GoogleDriveFS::rename(const std::string& from, const std::string& to, std::stop_token stop) {
  return relocate(from, to, stop);
}

Result<void> GoogleDriveFS::move_item(const std::string& from, const std::string& to,
                                      const std::shared_ptr<vfs::Progress>&, std::stop_token stop) {
  // A folder cannot become its own descendant, so this is refused before any request.
  if (vfs::posix::is_within(to, from)) return tovrel::fail(Error(inside(to, from)));
  return relocate(from, to, stop);
}

// Copies a file or a whole folder tree. The source is found with resolve, not entry_of, so
// copy_node gives the answer for places that cannot be copied. After a failure, if the cached
// listing shows the new name, the partial copy is trashed with an empty stop token, so a cancelled
// copy does not cancel its own cleanup.
Result<void> GoogleDriveFS::copy_file(const std::string& from, const std::string& to,
                                      const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  // Without this check a folder copied into itself would find the new copy among its own children
  // and copy that in turn, without end.
  if (vfs::posix::is_within(to, from)) return tovrel::fail(Error(inside(to, from)));
  auto source = TRY(resolve(from, stop));
  auto [parent, name] = TRY(slot(to, stop));
  auto copied = copy_node(source, parent, name, progress, stop);
  if (copied) return {};
  // A partial copy goes to the trash as a whole; the copy's own error is what the user sees.
  if (cache_.lookup(parent.target, name)) (void)trash_one(to, {});
  return tovrel::fail(std::move(copied.error()));
}

// Copies one item and, for a folder, calls itself for each child with the new folder as parent.
// Each copy is cached as soon as it is made. The caller must have checked that `name` is free in
// `parent`.
Result<Node> GoogleDriveFS::copy_node(const Node& source, const Node& parent, const std::string& name,
                                      const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  if (progress) {
    TRY(progress->checkpoint(stop));
    progress->set_current(name);
  } else if (stop.stop_requested()) {
    return tovrel::fail(Error::cancelled());
  }
  std::string title = name;
  switch (source.kind) {
    case NodeKind::Virtual: return tovrel::fail(Error(source.name + " cannot be copied as a whole"));
    case NodeKind::Folder: {
      // A shortcut may point back up the tree, so folder shortcuts are not followed. One met
      // deeper in the tree fails the whole copy.
      if (source.shortcut)
        return tovrel::fail(Error(source.name + " is a shortcut to a folder. Open it and copy what it holds"));
      auto record = api_->create(parent.target, drive_title(name), std::string(api::kFolderType), stop);
      if (!record) return tovrel::fail(fail(record.error()));
      Node made = node(std::move(*record), name);
      cache_.insert(parent.target, made);
      // The folder was just made, so its listing is known to be empty. Storing that first gives
      // the children's inserts a listing to go into.
      cache_.store(made.target, {});
      TRY(load(source, false, stop));
      std::vector<Node> children;
      // The children are copied out because the recursion below changes the cache while the loop
      // runs.
      cache_.with(source.target, [&](Entries& entries) {
        for (const auto& [n, c] : entries) children.push_back(c);
      });
      // Gives a fixed order of copying, whatever order the listing is kept in.
      std::sort(children.begin(), children.end(), [](const Node& a, const Node& b) { return a.name < b.name; });
      // The first child that fails ends the loop; copies already made stay until copy_file trashes
      // the top folder.
      for (const auto& c : children) TRY(copy_node(c, made, c.name, progress, stop));
      return made;
    }
    case NodeKind::Export:
      if (name.ends_with(source.format->extension))
        title = name.substr(0, name.size() - source.format->extension.size());
      break;
    case NodeKind::File:
    case NodeKind::Native: break;
  }
  // Copies `source.target`, so a shortcut to a file yields a copy of the file it points to.
  auto record = api_->copy(source.target, parent.target, drive_title(title), stop);
  if (!record) return tovrel::fail(fail(record.error()));
  if (progress) progress->done += source.size;
  Node made = node(std::move(*record), name);
  cache_.insert(parent.target, made);
  return made;
}

}  // namespace tovrel::gdrive
