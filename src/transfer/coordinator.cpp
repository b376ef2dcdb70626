#include "transfer/coordinator.hpp"

#include <vector>

namespace tovrel::transfer::coordinator {

namespace {

struct Folder {
  std::string source;
  std::string destination;
  std::optional<std::uint32_t> mode;
};

}  // namespace

Result<void> copy_tree(CopyBackend& backend, const std::string& source, const std::string& destination,
                       const std::shared_ptr<vfs::Progress>& progress, bool& created, std::stop_token stop) {
  std::vector<ChildPair> work;
  work.reserve(1);
  work.emplace_back(source, destination);
  std::vector<Folder> folders;

  while (!work.empty()) {
    auto [from, to] = std::move(work.back());
    work.pop_back();
    TRY(progress->checkpoint(stop));
    auto entry = TRY(backend.inspect(from, stop));
    progress->set_current(entry.name);
    switch (entry.kind) {
      case EntryKind::folder: {
        TRY(backend.create_directory(to, stop));
        created = true;
        auto children = TRY(backend.children(from, to, stop));
        for (;;) {
          TRY(progress->checkpoint(stop));
          auto item = children->next(stop);
          if (!item) break;
          if (!*item) return fail(std::move(item->error()));
          work.push_back(std::move(**item));
        }
        folders.push_back(Folder{std::move(from), std::move(to), entry.mode});
        break;
      }
      case EntryKind::file: TRY(backend.copy_file(from, to, progress, created, entry.mode, stop)); break;
      case EntryKind::link:
        TRY(backend.copy_symlink(from, to, stop));
        created = true;
        break;
    }
  }

  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    TRY(progress->checkpoint(stop));
    TRY(backend.finish_directory(it->source, it->destination, it->mode, stop));
  }
  return {};
}

Result<void> copy(CopyBackend& backend, const std::string& source, const std::string& destination,
                  const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  bool created = false;
  auto result = copy_tree(backend, source, destination, progress, created, stop);
  if (result || !created) return result;
  // The clean-up runs even when the copy was stopped: what it made must not stay behind half done.
  auto cleaned = backend.cleanup(destination, {});
  if (cleaned) return result;
  return fail(Error(result.error().message + "; partial output may remain at " + backend.describe(destination) + ": " +
                    cleaned.error().message));
}

}  // namespace tovrel::transfer::coordinator
