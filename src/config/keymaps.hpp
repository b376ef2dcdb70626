#pragma once
// keymaps.json: the built-in default bindings, the shortcut grammar and the checks every keymaps
// document passes before it is used or stored, and the rename of actions older versions wrote.
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovrel::config {

// The built-in default keymaps as JSON text: "schemaVersion" 1, "bindings" and "vim".
extern const std::string_view DEFAULT_KEYMAPS;
// The default document, parsed once.
const SortedJson& default_keymaps();

// Whether one shortcut text ("Mod+Shift+f", "F5", "Mod+ ") follows the grammar.
bool valid_shortcut(std::string_view shortcut);

// The check of a whole keymaps document; the first failure is the result.
Result<void> validate_keymaps(const SortedJson& document);

// Renames "spaceReport" to "cleanFolder" in "bindings" and "vim" ("cleanFolder" wins when both are
// there); true when something changed.
bool rename_actions(SortedJson& document);

}  // namespace tovrel::config
