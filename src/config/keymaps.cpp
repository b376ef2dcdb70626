/*
 * Holds the default shortcuts as JSON text and checks keymaps documents against them.
 * default_keymaps parses the text on first use, and the action names in its "bindings" group then
 * serve validate_keymaps as the list of known actions. Each listed shortcut goes through shortcuts
 * to valid_shortcut, which splits the text and leaves the last piece to valid_key. rename_actions
 * has to run before validate_keymaps on a document that may still hold the old action name,
 * because the check refuses that name as unknown.
 */
#include "config/keymaps.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/settings.hpp"
#include "core/text.hpp"

namespace tovrel::config {

// An action without a shortcut still needs its entry under "bindings", with an empty array, to be
// known to the check. Taking a name out makes stored documents that use it fail, unless
// rename_actions maps it to another name first.
const std::string_view DEFAULT_KEYMAPS = R"(
{
  "schemaVersion": 1,
  "bindings": {
    "newWindow": [],
    "newTab": ["Mod+t"],
    "closeTab": ["Mod+w"],
    "location": ["Mod+l"],
    "search": ["Mod+f"],
    "searchContents": ["Mod+Shift+f"],
    "jump": ["Mod+k", "Mod+g"],
    "copy": ["Mod+c"],
    "copyPaths": ["Mod+Shift+c"],
    "copyNames": [],
    "copyMarkdown": [],
    "copyFileDetails": [],
    "duplicate": ["Mod+Shift+d"],
    "makeLink": ["Mod+m"],
    "copyToOtherPane": [],
    "moveToOtherPane": [],
    "cut": ["Mod+x"],
    "paste": ["Mod+v"],
    "selectAll": ["Mod+a"],
    "invertSelection": ["Mod+Shift+i"],
    "selectPattern": ["Mod+s"],
    "selectSameType": ["Mod+Shift+a"],
    "quickFilters": ["Mod+Shift+e"],
    "connectSsh": ["Mod+Shift+s"],
    "undo": ["Mod+z"],
    "showHidden": ["Mod+h"],
    "bookmark": ["Mod+d"],
    "newFolder": ["Mod+Shift+n"],
    "newDocument": ["Mod+Alt+n"],
    "reload": ["F5", "Mod+r"],
    "viewGrid": ["Mod+1"],
    "viewList": ["Mod+2"],
    "viewCompact": ["Mod+3"],
    "viewColumns": ["Mod+4"],
    "zoomIn": ["Mod+Equal", "Mod+Shift+Plus"],
    "zoomOut": ["Mod+Minus"],
    "zoomReset": ["Mod+0"],
    "uiScaleUp": ["Mod+Alt+Equal", "Mod+Alt+Shift+Plus"],
    "uiScaleDown": ["Mod+Alt+Minus"],
    "uiScaleReset": ["Mod+Alt+0"],
    "quit": ["Mod+q"],
    "preferences": ["Mod+Comma"],
    "checkUpdates": [],
    "shortcuts": ["F1", "Mod+Slash", "Mod+Shift+Question"],
    "nextTab": ["Mod+Tab", "Mod+PageDown"],
    "previousTab": ["Mod+Shift+Tab", "Mod+PageUp"],
    "back": ["Alt+ArrowLeft"],
    "forward": ["Alt+ArrowRight"],
    "parent": ["Alt+ArrowUp", "Backspace"],
    "openCursor": ["Alt+ArrowDown"],
    "home": ["Alt+Home"],
    "properties": ["Alt+Enter"],
    "tab1": ["Alt+1"],
    "tab2": ["Alt+2"],
    "tab3": ["Alt+3"],
    "tab4": ["Alt+4"],
    "tab5": ["Alt+5"],
    "tab6": ["Alt+6"],
    "tab7": ["Alt+7"],
    "tab8": ["Alt+8"],
    "tab9": ["Alt+9"],
    "rename": ["F2"],
    "split": ["F3"],
    "terminal": ["F4"],
    "terminalPanel": ["Mod+j"],
    "infoPanel": ["Mod+i"],
    "terminalPlacement": [],
    "newTerminal": ["Mod+Shift+j"],
    "nextTerminal": ["Mod+Shift+PageDown"],
    "previousTerminal": ["Mod+Shift+PageUp"],
    "closeTerminal": [],
    "terminalFollowFolder": [],
    "terminalShowFolder": [],
    "runInTerminal": [],
    "terminalFind": [],
    "terminalChangeFolder": [],
    "switchPane": ["Mod+F6"],
    "focusNext": ["F6"],
    "focusPrevious": ["Shift+F6"],
    "sidebar": ["F9"],
    "menu": ["F10"],
    "trash": ["Delete"],
    "deleteForever": ["Shift+Delete"],
    "dismiss": ["Escape"],
    "preview": ["Space"],
    "moveDown": ["ArrowDown"],
    "moveUp": ["ArrowUp"],
    "moveLeft": ["ArrowLeft"],
    "moveRight": ["ArrowRight"],
    "pageDown": ["PageDown"],
    "pageUp": ["PageUp"],
    "firstItem": ["Home"],
    "lastItem": ["End"],
    "open": ["Enter"],
    "openInTab": ["Mod+Enter", "Shift+Enter"],
    "toggleItem": ["Mod+Space"],
    "commandPalette": ["Mod+Shift+p"],
    "reopenTab": ["Mod+Shift+t"],
    "moveTabToOtherPane": ["Mod+Shift+m"],
    "library": ["Mod+Alt+s"],
    "workspaces": ["Mod+Alt+w"],
    "newWorkspace": [],
    "manageWorkspaces": [],
    "resetWorkspace": [],
    "workspace1": ["Mod+Alt+1"],
    "workspace2": ["Mod+Alt+2"],
    "workspace3": ["Mod+Alt+3"],
    "workspace4": ["Mod+Alt+4"],
    "workspace5": ["Mod+Alt+5"],
    "workspace6": ["Mod+Alt+6"],
    "workspace7": ["Mod+Alt+7"],
    "workspace8": ["Mod+Alt+8"],
    "workspace9": ["Mod+Alt+9"],
    "batchRename": ["Mod+F2"],
    "compare": ["Mod+Alt+c"],
    "duplicates": [],
    "cleanFolder": [],
    "previewPanel": ["Mod+Shift+Space"],
    "previewPlacement": [],
    "archive": [],
    "tags": []
  },
  "vim": {
    "parent": ["h", "ArrowLeft", "Alt+ArrowUp", "Backspace"],
    "openCursor": ["l", "ArrowRight", "Alt+ArrowDown"],
    "switchPane": ["Tab", "Mod+F6"],
    "newTab": ["t", "Mod+t"],
    "closeTab": ["w", "Mod+w"],
    "trash": ["d", "Delete"],
    "deleteForever": ["Shift+d", "Shift+Delete"],
    "newFolder": ["Shift+a", "Mod+Shift+n"],
    "rename": ["r", "F2"],
    "copy": ["y", "Mod+c"],
    "cut": ["x", "Mod+x"],
    "paste": ["p", "Mod+v"],
    "undo": ["u", "Mod+z"],
    "jump": ["Space", "z", "Mod+k", "Mod+g"],
    "connectSsh": ["s", "Shift+s", "Mod+Shift+s"],
    "search": ["Slash", "Mod+f"],
    "preview": ["v"],
    "moveDown": ["j", "ArrowDown"],
    "moveUp": ["k", "ArrowUp"],
    "moveLeft": [],
    "moveRight": [],
    "firstItem": ["g", "Home"],
    "lastItem": ["Shift+g", "End"]
  }
}
)";

// The static is built once, on the first call, even when several threads call together; the
// reference stays valid until the program exits.
const SortedJson& default_keymaps() {
  static const SortedJson doc = [] {
    try {
      return SortedJson::parse(DEFAULT_KEYMAPS);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "keymaps: the built-in default document is broken: %s\n", e.what());
      // A broken default is a mistake in the text above, not in a user's file, and without it no
      // document can be checked, so the process ends.
      std::abort();
    }
  }();
  return doc;
}

namespace {

// The order matters: valid_shortcut addresses Mod, Ctrl and Meta as entries 0, 1 and 2.
constexpr std::array<std::string_view, 5> MODIFIERS = {"Mod", "Ctrl", "Meta", "Alt", "Shift"};
// Names refused as the final key. The modifiers are among them, so "Mod+Shift" is no shortcut. The
// comparison is exact, case included.
constexpr std::array<std::string_view, 15> NOT_KEYS = {"Mod",     "Ctrl",     "Meta", "Alt",     "Shift",
                                                       "Control", "AltGraph", "Fn",   "Hyper",   "Super",
                                                       "Symbol",  "OS",       "Dead", "Process", "Unidentified"};

bool valid_key(std::string_view key) {
  if (key.empty()) return false;
  // A lone space is let through by name; " f" and "f " are refused.
  if (key != " " && text::trim(key).size() != key.size()) return false;
  size_t pos = 0;
  while (pos < key.size()) {
    char32_t cp = text::next_code_point(key, pos);
    // Refuses the control characters U+0000 to U+001F and U+007F to U+009F: a tab (U+0009) fails,
    // while an accented letter such as U+00E9 passes.
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return false;
  }
  for (auto name : NOT_KEYS)
    if (key == name) return false;
  return true;
}

// An empty array passes and leaves the action without a shortcut; one bad entry refuses the whole
// list.
bool shortcuts(const SortedJson& v) {
  if (!v.is_array()) return false;
  for (const auto& s : v)
    if (!s.is_string() || !valid_shortcut(s.get_ref<const std::string&>())) return false;
  return true;
}

}  // namespace

// "Mod+Shift+f" becomes Mod, Shift and f: the last piece is the key, those before it are modifiers
// in whatever order. "Mod++" splits into Mod and two empty pieces and fails on the empty key, so
// the plus key has to be written as Plus.
bool valid_shortcut(std::string_view shortcut) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t plus = shortcut.find('+', start);
    if (plus == std::string_view::npos) {
      pieces.push_back(shortcut.substr(start));
      break;
    }
    pieces.push_back(shortcut.substr(start, plus - start));
    start = plus + 1;
  }
  if (!valid_key(pieces.back())) return false;
  bool seen[MODIFIERS.size()] = {};
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    size_t m = 0;
    while (m < MODIFIERS.size() && MODIFIERS[m] != pieces[i]) ++m;
    // m equals the list's size when the piece is no modifier; this is tested first so that seen is
    // not read past its end. A repeat as in "Alt+Alt+f" is refused too.
    if (m == MODIFIERS.size() || seen[m]) return false;
    seen[m] = true;
  }
  // "Mod" stands for Ctrl or Meta, whichever the platform uses, so it cannot be combined with either.
  if (seen[0] && (seen[1] || seen[2])) return false;
  return true;
}

// Looks at form only: one shortcut given to two actions passes, and either group may be left out.
Result<void> validate_keymaps(const SortedJson& document) {
  TRY(validate_version(document));
  for (const auto& [group, value] : document.items())
    if (group != "schemaVersion" && group != "bindings" && group != "vim")
      return fail(Error("keymaps.json: unknown group " + group));
  // Both groups are checked against the default "bindings", so a "vim" entry may name only an
  // action that is listed there.
  const SortedJson& actions = default_keymaps().at("bindings");
  for (const char* group : {"bindings", "vim"}) {
    auto it = document.find(group);
    if (it == document.end()) continue;
    if (!it->is_object()) return fail(Error(std::string("keymaps.json: ") + group + " must be an object"));
    for (const auto& [action, value] : it->items()) {
      if (!actions.contains(action)) return fail(Error("keymaps.json: unknown action " + action));
      if (!shortcuts(value)) return fail(Error("keymaps.json: " + action + " must be an array of shortcuts"));
    }
  }
  return {};
}

bool rename_actions(SortedJson& document) {
  if (!document.is_object()) return false;
  bool changed = false;
  for (const char* group : {"bindings", "vim"}) {
    auto it = document.find(group);
    // A group that is no object is skipped here and left for validate_keymaps to refuse.
    if (it == document.end() || !it->is_object()) continue;
    auto old = it->find("spaceReport");
    if (old == it->end()) continue;
    // The value is moved out first because erase destroys it and invalidates the iterator.
    SortedJson value = std::move(*old);
    it->erase(old);
    if (!it->contains("cleanFolder")) (*it)["cleanFolder"] = std::move(value);
    // True also when "cleanFolder" was there and the old value was dropped, because the document
    // has changed either way.
    changed = true;
  }
  return changed;
}

}  // namespace tovrel::config
