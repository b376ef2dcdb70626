#pragma once
// The collector with which operations that create new items (archive creation and extraction, image and
// PDF reduction) gather the names, errors and undo entries of what they made, inside the task of an
// operation (operations/task.hpp).
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "files/outcome.hpp"
#include "operations/refresh_scope.hpp"
#include "operations/task.hpp"
#include "operations/undo.hpp"
#include "state/backend.hpp"
#include "vfs/file_system.hpp"

namespace tovrel::files {

// Owned by one running operation.
struct CreatedBatch {
  std::string folder;              // whose new entries are reported by name
  operations::RefreshScope scope;  // what the outcome refreshes
  std::vector<std::string> paths;  // every created item
  std::vector<std::string> names;  // names of the created items directly in `folder`
  std::vector<std::string> errors;
  std::vector<operations::UndoEntry> entries;  // how to take the created items back
  std::uint64_t count = 0;                     // number of created items

  // Records one item just made at `path`: its name when it lies directly in `folder`, and a step that
  // trashes it again when its location has a trash and it can be stamped.
  void created(router::VfsRouter& router, const router::Location& path, std::stop_token stop = {});
  void created(router::VfsRouter& router, const std::string& path, std::stop_token stop = {});
  // Records "<item>: <message>".
  void error(std::string_view item, std::string_view message);
  // Ends an item that failed because the run was cancelled: of its failure only a temporary folder left
  // behind is worth a line. Answers the cancellation error.
  std::unexpected<Error> cancelled(std::string_view item, const Error& failure);
  // The label of the undo step: `<verb> “<name>”` for one created item, else `<verb> <count> <noun>`.
  std::string undo_label(vfs::FileSystem& fs, std::string_view verb, std::string_view noun) const;
  // Records the undo step under undo_label().
  void record_undo(state::Backend& backend, std::string_view verb, std::string_view noun);
  // Hands the collected undo entries (the batch keeps none) to the history under `label`; nothing when no
  // item was created.
  void record_undo_as(state::Backend& backend, std::string label);
  // Hands the collected undo entries (the batch keeps none) to the operation's run, which records them
  // as its one undo step under `label`; nothing when no item was created.
  void hand_undo(operations::Context& context, std::string label);
  // The outcome with the batch's scope, names and errors. Fails with the errors joined by line feeds when
  // nothing was created and something failed, or with the refresh's failure.
  Result<Outcome> finish(state::Backend& backend) &&;
  // The same after the run that gathered the batch: the run's failure unless it was cancelled (a
  // cancelled run answers what it made).
  Result<Outcome> finish(state::Backend& backend, const operations::Summary& run) &&;
};

}  // namespace tovrel::files
