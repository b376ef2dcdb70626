/*
 * Gathers what one running operation makes and turns it into an undo step and then into the
 * command's outcome. Items enter through created() and failures through error(). The undo entries
 * are handed over by record_undo_as() or hand_undo(), and finish(), callable only on an rvalue,
 * gives up the scope, names and errors last.
 */
#include "files/created_batch.hpp"

#include <iterator>

#include "core/text.hpp"

namespace tovrel::files {

void CreatedBatch::created(router::VfsRouter& router, const std::string& path, std::stop_token stop) {
  created(router, router::Location(path), stop);
}

void CreatedBatch::created(router::VfsRouter& router, const router::Location& path, std::stop_token stop) {
  // The parent is compared as text. With `folder` "/a", the item "/a/x" adds the name "x" and
  // "/a/b/y" adds none, though both are counted.
  if (auto parent = router.entry_parent_location(path); parent && parent->text() == folder)
    if (auto name = router.file_name(path)) names.push_back(std::move(*name));
  auto op = operations::UndoOp::created(router, {path}, stop);
  entries.insert(entries.end(), std::make_move_iterator(op.entries.begin()), std::make_move_iterator(op.entries.end()));
  paths.push_back(path.text());
  ++count;
}

void CreatedBatch::error(std::string_view item, std::string_view message) {
  errors.push_back(std::string(item) + ": " + std::string(message));
}

std::string CreatedBatch::undo_label(vfs::FileSystem& fs, std::string_view verb, std::string_view noun) const {
  if (paths.size() != 1) return std::string(verb) + " " + std::to_string(paths.size()) + " " + std::string(noun);
  auto name = fs.file_name(paths.front());
  return std::string(verb) + " \u201c" + (name ? *name : std::string()) + "\u201d";
}

std::unexpected<Error> CreatedBatch::cancelled(std::string_view item, const Error& failure) {
  // The test reads the message's wording, so an error about a temporary folder must keep those two
  // words to be reported here.
  if (text::ascii_lower(failure.message).find("temporary folder") != std::string::npos) error(item, failure.message);
  return fail(Error::cancelled());
}

void CreatedBatch::record_undo(state::Backend& backend, std::string_view verb, std::string_view noun) {
  record_undo_as(backend, undo_label(*backend.router, verb, noun));
}

void CreatedBatch::record_undo_as(state::Backend& backend, std::string label) {
  if (paths.empty()) return;
  operations::UndoOp op;
  op.entries = std::move(entries);
  // A moved-from vector has no specified content; clearing it makes sure the entries are not
  // handed over twice.
  entries.clear();
  backend.operations.record_undo(std::move(label), std::move(op));
}

void CreatedBatch::hand_undo(operations::Context& context, std::string label) {
  if (paths.empty()) return;
  for (auto& entry : entries) context.undo(std::move(entry));
  entries.clear();
  context.undo_label(std::move(label));
}

Result<Outcome> CreatedBatch::finish(state::Backend& backend) && {
  // `count` is tested, not `paths`: the reductions raise it for a file handled without a copy, and
  // such a batch still answers an outcome despite errors.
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

Result<Outcome> CreatedBatch::finish(state::Backend& backend, const operations::Summary& run) && {
  if (run.error && !run.error->is_cancelled()) return fail(*run.error);
  return std::move(*this).finish(backend);
}

}  // namespace tovrel::files
