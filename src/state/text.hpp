#pragma once
// The JSON forms of the app state and its updates written straight to text, without a JSON value per
// entry: the answers that carry whole tabs are made this way, and they say exactly what `to_json` of
// the same records says. `append_json` adds the text to `out`; `json_text` gives it as a value written
// ahead (core::raw_json) that the bridge sends as it stands.
#include <cstddef>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "state/app_state.hpp"
#include "state/updates.hpp"

namespace tovrel::state {

void append_json(std::string& out, const ClipboardContent& c);
void append_json(std::string& out, const TabState& t, bool with_files = true);
void append_json(std::string& out, const PaneState& p);
// The pane as a command that changed it answers: the tabs that change stamped (those of the pane's own
// revision) whole, every other tab by reference, `{"id":…,"revision":…,"listing":"held"}`. The page
// holds each of those at that revision already: the answer or update of the change that stamped a tab
// carried it whole.
void append_answer(std::string& out, const PaneState& p);
void append_json(std::string& out, const AppState& s);
void append_json(std::string& out, const TabDelta& d);
void append_json(std::string& out, const AppUpdate& u);
// The `,"clipboard":…,"undo_label":…` members the app state and its updates end with.
void append_marks(std::string& out, const std::optional<ClipboardContent>& clipboard,
                  const std::optional<std::string>& undo_label);
Json json_text(const TabState& t);
Json json_text(const PaneState& p);
Json answer_text(const PaneState& p);
Json json_text(const AppState& s);
Json json_text(const AppUpdate& u);

// Room for the text of `entries` listing entries, so that a long text is not moved again as it grows.
std::size_t text_room(std::size_t entries);

}  // namespace tovrel::state
