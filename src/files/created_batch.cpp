#include "files/created_batch.hpp"

#include <iterator>

namespace tovrel::files {

void CreatedBatch::created(vfs::FileSystem& fs, const std::string& path, std::stop_token stop) {
  if (fs.entry_parent(path) == folder)
    if (auto name = fs.file_name(path)) names.push_back(std::move(*name));
  auto op = operations::UndoOp::created(fs, {path}, stop);
  entries.insert(entries.end(), std::make_move_iterator(op.entries.begin()), std::make_move_iterator(op.entries.end()));
  paths.push_back(path);
  ++count;
}

void CreatedBatch::error(std::string_view item, std::string_view message) {
  errors.push_back(std::string(item) + ": " + std::string(message));
}

void CreatedBatch::record_undo(state::Backend& backend, std::string_view verb, std::string_view noun) {
  std::string label;
  if (paths.size() == 1) {
    auto name = backend.router->file_name(paths.front());
    label = std::string(verb) + " \u201c" + (name ? *name : std::string()) + "\u201d";
  } else {
    label = std::string(verb) + " " + std::to_string(paths.size()) + " " + std::string(noun);
  }
  record_undo_as(backend, std::move(label));
}

void CreatedBatch::record_undo_as(state::Backend& backend, std::string label) {
  if (paths.empty()) return;
  operations::UndoOp op;
  op.entries = std::move(entries);
  entries.clear();
  backend.operations.record_undo(std::move(label), std::move(op));
}

Result<Outcome> CreatedBatch::finish(state::Backend& backend) && {
  if (count == 0 && !errors.empty()) {
    std::string message;
    for (const auto& e : errors) {
      if (!message.empty()) message += '\n';
      message += e;
    }
    return fail(Error(std::move(message)));
  }
  return outcome(backend, std::move(scope), std::move(names), std::move(errors));
}

}  // namespace tovrel::files
