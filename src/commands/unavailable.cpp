/*
 * Answers commands that have no real handler, from one table that gives each command's name, mode
 * and argument shape. At registration each row's argument text is parsed once into a list of
 * Param, which the row's handler keeps together with the name. When such a command is called,
 * read_arguments walks that list and throws on the first argument that does not fit; a call that
 * passes gets a Failure with the unavailable message. The same table supplies the list of command
 * names, so a row added there shows up in both places.
 */
#include "commands/unavailable.hpp"

#include <nlohmann/json.hpp>
#include <sstream>

#include "state/app_state.hpp"
#include "state/jobs.hpp"

namespace tovrel::commands {

namespace {

// One command of the catalogue: its name, whether it runs synchronously, and its argument keys in
// parameter order, each as "key:type". Types: s (text), s? (optional text), b, b? (boolean), l (list
// of texts), u8/u16/u32/u64 (unsigned integers), u32? (optional), map, map? (JSON object), any (any
// JSON value), pane (PaneId), clip (ClipboardOp), tpol (TransferPolicy), cpol (ConflictPolicy),
// ch, ch? (per-call channel).
struct Shape {
  // This and `args` point at string literals, which last as long as the program; that is what lets
  // the table be constexpr and lets rows be read at any time without copying.
  const char* name;
  // Picks add_sync or add_async at registration and has no effect on how the arguments are read.
  bool sync;
  // The words are separated by blanks and each must have the form key:type. The keys are matched
  // against the call as they stand, so their spelling is part of the interface with the web view.
  const char* args;
};

// Short names for the `sync` column, so that a row stays readable on one line: S marks a
// synchronous command and A an asynchronous one.
constexpr bool S = true;
constexpr bool A = false;

// The order of rows is the order in which all_command_names() lists them, and the order of words
// in a row is the order in which arguments are checked. For example, the row of terminal_resize,
// "id:u32 cols:u16 rows:u16", gives a synchronous command with three required numbers, where a bad
// id is reported before a bad cols. A type used here must also have a branch in read_arguments.
constexpr Shape kCatalogue[] = {
    // Application core
    {"undo", A, ""},
    // File-system interface
    {"reconnect_device", A, "path:s"},
    // Location routing
    {"complete_path", A, "basePath:s query:s showHidden:b"},
    {"same_volume", A, "sourceDir:s destPath:s"},
    {"sidebar", A, ""},
    // Navigation and tabs
    {"init_state", A, ""},
    {"load_tab", A, "tabId:s onUpdate:ch"},
    {"change_dir", A, "paneId:pane tabId:s newPath:s onUpdate:ch"},
    {"go_history", A, "paneId:pane tabId:s forward:b onUpdate:ch?"},
    {"new_tab", A, "paneId:pane path:s"},
    {"close_tab", A, "paneId:pane tabId:s"},
    {"reopen_tab", A, "paneId:pane"},
    {"reorder_tab", A, "paneId:pane tabId:s index:u64"},
    {"move_tab", A, "paneId:pane tabId:s"},
    {"set_active_tab", A, "paneId:pane tabId:s"},
    {"set_active_pane", A, "paneId:pane"},
    {"refresh_all", A, ""},
    {"refresh_dirs", A, "dirs:l"},
    {"tab_listing", A, "tabId:s"},
    {"list_dirs", A, "path:s"},
    {"list_entries", A, "path:s"},
    {"can_browse", A, "path:s"},
    {"resolve_location", A, "basePath:s input:s"},
    {"location_capabilities", S, "path:s"},
    {"prepare_remote_location", A, "paneId:pane tabId:s? path:s"},
    {"connect_remote_location", A, "paneId:pane tabId:s path:s requestId:s onUpdate:ch"},
    {"cancel_navigation", A, "tabId:s path:s requestId:s"},
    // Settings, workspaces and sessions
    {"load_config", A, "legacyPrefs:any"},
    {"save_settings", A, "patch:any"},
    {"save_keymaps", A, "patch:any"},
    {"save_session", A, "terminals:map"},
    {"load_workspaces", A, ""},
    {"create_workspace", A, "draft:any captureTabs:b"},
    {"update_workspace", A, "id:s patch:map"},
    {"capture_workspace", A, "id:s view:map"},
    {"delete_workspace", A, "id:s"},
    {"reorder_workspaces", A, "order:l"},
    {"set_default_workspace", A, "id:s?"},
    {"save_workspace_view", A, "patch:map"},
    // The web view sends null for `terminals` when it has none to keep.
    {"switch_workspace", A, "id:s? reset:b terminals:map?"},
    {"open_window", A, "path:s"},
    {"open_workspace_window", A, "id:s"},
    {"launched_with_folder", A, ""},
    {"opened_by_tovrel", A, ""},
    {"take_opened_folders", A, ""},
    {"take_restored_terminals", A, ""},
    // File and location commands
    {"create_directory", A, "paneId:pane tabId:s folderName:s"},
    {"create_folder_path", A, "paneId:pane tabId:s placeholder:s folderPath:s"},
    {"create_file", A, "paneId:pane tabId:s fileName:s template:s?"},
    {"templates", A, ""},
    {"rename_item", A, "paneId:pane tabId:s fileName:s newName:s"},
    {"rename_batch", A, "id:s"},
    {"delete_items", A, "paneId:pane tabId:s fileNames:l"},
    {"trash_items", A, "paneId:pane tabId:s fileNames:l"},
    {"trash_paths", A, "paths:l"},
    {"restore_items", A, "paneId:pane tabId:s fileNames:l"},
    {"empty_trash", A, ""},
    {"make_links", A, "paneId:pane tabId:s fileNames:l"},
    {"set_permissions", A, "paneId:pane tabId:s fileName:s mode:u32"},
    {"properties", A, "paneId:pane tabId:s fileNames:l"},
    {"measure", A, "paneId:pane tabId:s fileNames:l opId:s"},
    {"folder_size", A, "path:s opId:s"},
    {"disk_usage", A, "paneId:pane tabId:s"},
    {"unmount", A, "path:s eject:b"},
    {"load_tags", A, "path:s"},
    {"list_all_tags", A, ""},
    {"tag_items", A, "paneId:pane tabId:s fileNames:l tags:l"},
    {"get_ssh_configs", A, ""},
    {"test_ssh_connection", A, "host:s"},
    {"disconnect_ssh", A, "host:s"},
    {"ftp_details", A, "target:s"},
    {"ftp_save", A, "connection:map password:s?"},
    {"ftp_test", A, "connection:map password:s?"},
    {"webdav_details", A, "target:s"},
    {"webdav_save", A, "endpoint:s username:s password:s?"},
    {"webdav_test", A, "endpoint:s username:s password:s?"},
    {"s3_details", A, "target:s"},
    {"s3_save", A, "connection:map secretKey:s? sessionToken:s?"},
    {"s3_test", A, "connection:map secretKey:s? sessionToken:s?"},
    // Transfers
    {"transfer_items", A, "paneId:pane tabId:s fileNames:l destPath:s operation:clip policy:tpol opId:s"},
    {"transfer_conflicts", A, "paneId:pane tabId:s fileNames:l destPath:s operation:clip"},
    {"paste_clipboard", A, "paneId:pane tabId:s into:s? policy:tpol opId:s"},
    {"paste_conflicts", A, "paneId:pane tabId:s into:s?"},
    {"mark_clipboard", A, "paneId:pane tabId:s operation:clip fileNames:l"},
    {"duplicate_items", A, "paneId:pane tabId:s fileNames:l opId:s"},
    {"external_transfer", A, "paths:l destination:s policy:tpol opId:s"},
    {"external_conflicts", A, "paths:l destination:s"},
    {"export_native_clipboard", A, "paneId:pane tabId:s fileNames:l operation:clip"},
    {"import_native_clipboard", A, ""},
    {"rename_preview", A, "paneId:pane tabId:s fileNames:l newNames:l"},
    {"cancel_operation", S, "opId:s"},
    {"pause_operation", S, "opId:s paused:b"},
    {"retry_operation", A, "id:s opId:s"},
    {"operation_history", S, ""},
    // Search
    {"search_stream", A, "paneId:pane tabId:s query:map opId:s fresh:b?"},
    {"stop_search", S, "tabId:s"},
    {"build_search_index", A, "paneId:pane tabId:s root:s? opId:s"},
    {"load_library", A, ""},
    {"save_library_item", A, "kind:s name:s paneId:pane tabId:s fileNames:l remove:b"},
    {"open_collection", A, "name:s paneId:pane tabId:s"},
    // Folder analysis, jump list and tags
    {"folder_usage", A, "path:s opId:s onProgress:ch"},
    {"folder_report", A, "paneId:pane tabId:s opId:s"},
    {"compare_folders", A, "source:s destination:s verify:b opId:s"},
    {"apply_comparison", A, "id:s selected:any opId:s"},
    {"jump_query", A, "query:s near:s?"},
    {"jump_remove", A, "path:s"},
    {"jump_clear", A, ""},
    // Archives
    {"create_archive", A, "paneId:pane tabId:s fileNames:l name:s format:s policy:cpol password:s? opId:s"},
    {"compress_folders", A, "paneId:pane tabId:s fileNames:l format:s password:s? opId:s"},
    {"extract_archives", A, "paneId:pane tabId:s fileNames:l mode:s destination:s? opId:s"},
    // SSH, SFTP and terminals
    {"terminal_open", A, "id:u32 path:s cols:u16 rows:u16 onOutput:ch"},
    {"terminal_write", S, "id:u32 data:s"},
    {"terminal_resize", S, "id:u32 cols:u16 rows:u16"},
    {"terminal_ack", S, "id:u32 bytes:u64"},
    {"terminal_busy", S, "id:u32"},
    {"terminal_folder", S, "id:u32"},
    {"terminal_paths", A, "paths:l"},
    {"terminal_close", S, "id:u32"},
    // FTP, WebDAV and the password store
    {"ftp_forget", A, "target:s"},
    {"webdav_forget", A, "target:s"},
    // Cloud storage
    {"s3_forget", A, "target:s"},
    {"google_drive_available", S, ""},
    {"google_drive_sign_in", A, ""},
    {"google_drive_cancel_sign_in", S, ""},
    {"google_drive_sign_out", A, "account:s"},
    // Previews and media
    {"preview_text", A, "path:s opId:s"},
    {"preview_bytes", A, "path:s page:u32? opId:s"},
    {"save_text", A, "path:s text:s revision:s"},
    {"thumbnail", A, "path:s opId:s"},
    {"estimate_images", A, "paneId:pane tabId:s fileNames:l maxSide:u32? quality:u8 toJpeg:b"},
    {"reduce_images", A, "paneId:pane tabId:s fileNames:l maxSide:u32? quality:u8 toJpeg:b opId:s"},
    {"reduce_pdfs", A, "paneId:pane tabId:s fileNames:l quality:s opId:s"},
    // Desktop integration
    {"open_items", A, "paneId:pane tabId:s fileNames:l"},
    {"open_path", A, "path:s"},
    {"open_with", A, "paneId:pane tabId:s fileNames:l appId:s makeDefault:b remember:b"},
    {"open_with_apps", A, "paneId:pane tabId:s fileNames:l"},
    {"open_terminal", A, "paneId:pane tabId:s fileName:s?"},
    {"read_clipboard_text", A, ""},
    {"write_clipboard_text", A, "text:s"},
    {"directory_shortcut", A, "path:s"},
    {"open_download_page", A, ""},
    {"cpu_arch", A, ""},
    {"native_drag", A, "paneId:pane tabId:s fileNames:l"},
    {"windows_shell", A, "paneId:pane tabId:s fileNames:l action:s destination:s?"},
    {"windows_file_info", A, "path:s iconSize:u32?"},
    {"windows_connect_network", A, "address:s drive:s?"},
    {"windows_integration", A, "action:s"},
    {"mac_file_viewer", A, "action:s"},
};

// One word of a row's argument text, split in two. It owns its strings, so a handler can keep a
// list of these without pointing back into the table.
struct Param {
  std::string key;
  std::string type;
};

// Splits the text at white space and each word at its first colon: "tabId:s? path:s" becomes
// {tabId, s?} and {path, s}. The question mark stays part of the type, which read_arguments
// compares as a whole. Text without words gives an empty list, and so a command that checks
// nothing.
std::vector<Param> parse(const char* args) {
  std::vector<Param> out;
  std::istringstream in(args);
  std::string word;
  while (in >> word) {
    // Relies on the colon being there. Without one, find gives npos and npos + 1 wraps round to 0,
    // so the whole word would become both the key and the type.
    auto colon = word.find(':');
    out.push_back({word.substr(0, colon), word.substr(colon + 1)});
  }
  return out;
}

// Reads a value with one of the core's record readers, failing the call with the argument error.
template <class Reader>
void check_with(const Call& c, const std::string& key, bool optional, Reader reader) {
  const Args& args = c.args();
  if (optional) {
    // An optional argument that is absent ends the check without an error; the reader sees only a
    // value that was sent.
    auto v = args.optional<Json>(key);
    if (!v) return;
    // The record that the reader builds is dropped, since only its verdict counts here. The
    // reader's message is thrown together with the key, so the failure leaves as an exception and
    // not as a returned Failure.
    if (auto r = reader(*v); !r) throw args.invalid(key, r.error().message);
    return;
  }
  // Taken as plain JSON of any shape, which leaves the judgement of the shape, and the wording of
  // the error, to the reader.
  Json v = args.get<Json>(key);
  if (auto r = reader(v); !r) throw args.invalid(key, r.error().message);
}

// Reads every argument in parameter order, exactly as the real handler will, so that a malformed call
// gets the same argument error now as it will once the command is built.
void read_arguments(Call& c, const std::vector<Param>& params) {
  // No result is looked at in this loop: a value that does not fit has to leave by an exception,
  // which also skips the parameters after it. The web view therefore hears about one bad argument
  // at a time, the earliest in the row.
  for (const auto& p : params) {
    const std::string& t = p.type;
    // The values are read for their check alone and then discarded. The branches compare the full
    // type text, so "s" and "s?" are separate cases. A type that matches no branch is passed over
    // unread, which is why a new type in the catalogue needs a new branch here.
    if (t == "s") c.arg<std::string>(p.key);
    else if (t == "s?") c.opt<std::string>(p.key);
    else if (t == "b") c.arg<bool>(p.key);
    else if (t == "b?") c.opt<bool>(p.key);
    else if (t == "l") c.arg<std::vector<std::string>>(p.key);
    else if (t == "u8") c.arg<std::uint8_t>(p.key);
    else if (t == "u16") c.arg<std::uint16_t>(p.key);
    else if (t == "u32") c.arg<std::uint32_t>(p.key);
    else if (t == "u32?") c.opt<std::uint32_t>(p.key);
    else if (t == "u64") c.arg<std::uint64_t>(p.key);
    else if (t == "map") c.arg<JsonObject>(p.key);
    else if (t == "map?") c.opt<JsonObject>(p.key);
    else if (t == "any") c.arg<Json>(p.key);
    else if (t == "pane") check_with(c, p.key, false, state::read_pane_id);
    else if (t == "clip") check_with(c, p.key, false, state::read_clipboard_op);
    else if (t == "tpol") check_with(c, p.key, false, jobs::read_transfer_policy);
    else if (t == "cpol") check_with(c, p.key, false, jobs::read_conflict_policy);
    else if (t == "ch") c.channel(p.key);
    else if (t == "ch?") {
      // Looks for the key before asking for the channel, so that a call that leaves it out passes.
      // go_history depends on this for onUpdate, whereas a plain "ch" asks for its channel in
      // every call.
      if (c.args().optional<Json>(p.key)) c.channel(p.key);
    }
  }
}

}  // namespace

// Puts the name in front of a fixed text: "undo" gives "undo is not available in this build". The
// name is copied first because a string_view cannot be joined with + to a literal here.
std::string unavailable_message(std::string_view command) {
  return std::string(command) + " is not available in this build";
}

// Copies the names into strings of their own, one per row, without sorting or dropping repeats.
std::vector<std::string> all_command_names() {
  std::vector<std::string> out;
  for (const auto& shape : kCatalogue) out.emplace_back(shape.name);
  return out;
}

void register_unavailable(Dispatcher& d) {
  for (const auto& shape : kCatalogue) {
    // Both captures are made by value while registering: the text is parsed once and not at each
    // call, and the handler depends on nothing that ends with this loop.
    Handler handler = [name = std::string(shape.name), params = parse(shape.args)](Call& c) -> Answer {
      // Has to come before the answer below, because it throws on a malformed call. A terminal_ack
      // with id 3 and bytes 4096 passes and is told that terminal_ack is not available in this
      // build; one that lacks its bytes gets the argument error instead.
      read_arguments(c, params);
      return std::unexpected(Failure::from(unavailable_message(name)));
    };
    // The handler is the same in both modes. It is moved into whichever call is made, so it is
    // spent after this choice.
    if (shape.sync)
      d.add_sync(shape.name, std::move(handler));
    else
      d.add_async(shape.name, std::move(handler));
  }
}

}  // namespace tovrel::commands
