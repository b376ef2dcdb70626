#pragma once
// Smaller copies of chosen pictures and PDF files, written beside them as "<stem> (reduced).<ext>" and
// never in place of them; and the quick estimate of a picture's reduced size for the dialog. The
// reductions run as operations of the window (progress, cancel, queued behind other changes only while
// a finished copy is put in place, one undo step for the copies).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "files/outcome.hpp"
#include "operations/run.hpp"
#include "state/backend.hpp"

namespace tovrel::files {

// The estimate of one chosen picture.
struct ImageEstimate {
  std::string name;
  std::uint64_t before = 0;            // the listed size
  std::optional<std::uint64_t> after;  // absent when no estimate could be made
};
Json to_json(const ImageEstimate& e);

// One file that a reduction handled without error.
struct Reduction {
  std::string name;
  std::uint64_t before = 0;
  std::optional<std::uint64_t> after;  // the copy's size; absent when the copy was not smaller
};

// The answer of both reductions.
struct ReduceReport {
  Outcome outcome;
  std::vector<Reduction> reductions;
};
Json to_json(const ReduceReport& r);

// The stem and the extension (as written) of a name ending in ".jpg", ".jpeg" or ".png" in any case;
// absent for other names, names without a stem (".png") and names ending in ".".
std::optional<std::pair<std::string, std::string>> split_extension(std::string_view name);

// Creates the file `name` in the open folder `folder` (failing when something is there), writes `bytes`,
// flushes them to the disk and closes it; a file it created and could not complete is removed again.
Result<void> write_new_at(int folder, const std::string& name, std::string_view bytes);

// The estimates of the chosen pictures, side by side. The sample a picture is estimated from is made
// once (two estimates of one picture at a time share it) and kept for the last few pictures.
Result<std::vector<ImageEstimate>> estimate_images(state::Backend& backend, state::PaneId pane,
                                                   const std::string& tab_id, const std::vector<std::string>& names,
                                                   std::optional<std::uint32_t> max_side, unsigned quality,
                                                   bool to_jpeg);

// How many estimate samples have been made since the process started: a figure for tests.
std::uint64_t samples_made();

Result<ReduceReport> reduce_images(operations::AppHandle app, state::Backend& backend, state::PaneId pane,
                                   const std::string& tab_id, const std::vector<std::string>& names,
                                   std::optional<std::uint32_t> max_side, unsigned quality, bool to_jpeg,
                                   const std::string& op_id);

Result<ReduceReport> reduce_pdfs(operations::AppHandle app, state::Backend& backend, state::PaneId pane,
                                 const std::string& tab_id, const std::vector<std::string>& names,
                                 const std::string& quality, const std::string& op_id);

}  // namespace tovrel::files
