#include "commands/catalogue.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "commands/operations.hpp"
#include "core/packed_texts.hpp"
#include "operations/jobs.hpp"
#include "state/app_state.hpp"

namespace tovrel::commands {

namespace catalogue {

namespace {

// One command: its name, whether it runs synchronously on the delivering thread, its argument keys in
// parameter order as "key:type" (a type ending in ? is optional; the types are the tokens of
// kArgTypes; a channel names the record of its messages, ch<Record>), and the type of its answer for
// the page.
struct Line {
  const char* name;
  bool sync;
  const char* args;
  const char* answer;
};

constexpr bool S = true;
constexpr bool A = false;

constexpr Line kCommands[] = {
    // Application core
    {"undo", A, "", "UndoOutcome"},
    // File-system interface
    {"reconnect_device", A, "path:s", "AppState"},
    // Location routing
    {"complete_path", A, "basePath:s query:s showHidden:b", "Completion[]"},
    {"same_volume", A, "sourceDir:s destPath:s", "boolean"},
    {"sidebar", A, "", "Sidebar"},
    // Navigation and tabs
    {"init_state", A, "", "AppState"},
    {"load_tab", A, "tabId:s onUpdate:ch<ListingUpdate>", "ListingReply"},
    {"change_dir", A, "paneId:pane tabId:s newPath:s onUpdate:ch<ListingUpdate>", "ListingReply"},
    // Deliberately looser than a listing command: without `onUpdate` the tab moves and its listing comes
    // in the answer alone (the window's back and forward buttons call it so).
    {"go_history", A, "paneId:pane tabId:s forward:b onUpdate:ch<ListingUpdate>?", "ListingReply"},
    {"new_tab", A, "paneId:pane path:s", "PaneAnswer"},
    {"close_tab", A, "paneId:pane tabId:s", "PaneAnswer"},
    {"reopen_tab", A, "paneId:pane", "PaneAnswer"},
    {"reorder_tab", A, "paneId:pane tabId:s index:u64", "PaneAnswer"},
    // Deliberately takes an `index` too: the place in the other pane's strip (its end when absent).
    {"move_tab", A, "paneId:pane tabId:s index:u64?", "[PaneAnswer,PaneAnswer]"},
    {"set_active_tab", A, "paneId:pane tabId:s", "ActiveTab"},
    {"set_active_pane", A, "paneId:pane", "null"},
    {"refresh_all", A, "", "AppState"},
    {"refresh_dirs", A, "dirs:l", "AppUpdate"},
    {"tab_listing", A, "tabId:s", "TabState"},
    {"list_dirs", A, "path:s", "FileMeta[]"},
    {"list_entries", A, "path:s", "FileMeta[]"},
    {"can_browse", A, "path:s", "boolean"},
    {"resolve_location", A, "basePath:s input:s", "string"},
    {"location_capabilities", S, "path:s", "Capabilities"},
    {"prepare_remote_location", A, "paneId:pane tabId:s? path:s", "PaneState"},
    {"connect_remote_location", A, "paneId:pane tabId:s path:s requestId:s onUpdate:ch<ListingUpdate>", "ListingReply"},
    {"cancel_navigation", A, "tabId:s path:s requestId:s", "TabState"},
    // Settings, workspaces and sessions
    // Deliberately optional `legacyPrefs`: absent is the same as null (no preferences to carry over).
    {"load_config", A, "legacyPrefs:any?", "LoadedConfig"},
    {"save_settings", A, "patch:any", "null"},
    {"save_keymaps", A, "patch:any", "Record<string,unknown>"},
    // Deliberately optional `terminals`: without it the terminals last given are kept.
    {"save_session", A, "terminals:map?", "null"},
    {"load_workspaces", A, "", "WorkspaceOverview"},
    {"create_workspace", A, "draft:any captureTabs:b", "WorkspaceDefinition"},
    {"update_workspace", A, "id:s patch:map", "WorkspaceDefinition"},
    {"capture_workspace", A, "id:s view:map", "WorkspaceDefinition"},
    {"delete_workspace", A, "id:s", "WorkspaceOverview"},
    {"reorder_workspaces", A, "order:l", "WorkspaceOverview"},
    {"set_default_workspace", A, "id:s?", "WorkspaceOverview"},
    {"save_workspace_view", A, "patch:map", "null"},
    // The web view sends null for `terminals` when it has none to keep.
    {"switch_workspace", A, "id:s? reset:b terminals:map?", "WorkspaceSwitch"},
    {"open_window", A, "path:s", "null"},
    {"open_workspace_window", A, "id:s", "null"},
    {"launched_with_folder", A, "", "boolean"},
    {"opened_by_tovrel", A, "", "boolean"},
    {"take_opened_folders", A, "", "OpenFolder[]"},
    {"take_restored_terminals", A, "", "Record<string,SavedTerminals>"},
    // File and location commands
    {"create_directory", A, "paneId:pane tabId:s folderName:s", "Outcome"},
    {"create_folder_path", A, "paneId:pane tabId:s placeholder:s folderPath:s", "FolderPathOutcome"},
    {"create_file", A, "paneId:pane tabId:s fileName:s template:s?", "Outcome"},
    {"templates", A, "", "FileMeta[]"},
    {"rename_item", A, "paneId:pane tabId:s fileName:s newName:s", "Outcome"},
    {"rename_batch", A, "id:s", "Outcome"},
    {"delete_items", A, "paneId:pane tabId:s fileNames:l", "Outcome"},
    {"trash_items", A, "paneId:pane tabId:s fileNames:l", "Outcome"},
    {"trash_paths", A, "paths:l", "Outcome"},
    {"restore_items", A, "paneId:pane tabId:s fileNames:l", "Outcome"},
    {"empty_trash", A, "", "AppUpdate"},
    {"make_links", A, "paneId:pane tabId:s fileNames:l", "Outcome"},
    {"set_permissions", A, "paneId:pane tabId:s fileName:s mode:u32", "Outcome"},
    {"properties", A, "paneId:pane tabId:s fileNames:l", "Properties"},
    {"measure", A, "paneId:pane tabId:s fileNames:l opId:s", "TreeSize"},
    {"folder_size", A, "path:s opId:s", "TreeSize"},
    {"disk_usage", A, "paneId:pane tabId:s", "DiskUsage|null"},
    {"unmount", A, "path:s eject:b", "AppState"},
    {"load_tags", A, "path:s", "Record<string,string[]>"},
    {"list_all_tags", A, "", "[string,number][]"},
    {"tag_items", A, "paneId:pane tabId:s fileNames:l tags:l", "Record<string,string[]>"},
    {"get_ssh_configs", A, "", "SshProfile[]"},
    {"test_ssh_connection", A, "host:s", "null"},
    {"disconnect_ssh", A, "host:s", "null"},
    {"ftp_details", A, "target:s", "FtpConnection"},
    {"ftp_save", A, "connection:map password:s?", "FtpConnection"},
    {"ftp_test", A, "connection:map password:s?", "null"},
    {"webdav_details", A, "target:s", "WebdavConnection"},
    {"webdav_save", A, "endpoint:s username:s password:s?", "WebdavConnection"},
    {"webdav_test", A, "endpoint:s username:s password:s?", "null"},
    {"s3_details", A, "target:s", "S3Connection"},
    {"s3_save", A, "connection:map secretKey:s? sessionToken:s?", "S3Connection"},
    {"s3_test", A, "connection:map secretKey:s? sessionToken:s?", "null"},
    // Transfers
    {"transfer_items", A, "paneId:pane tabId:s fileNames:l destPath:s operation:clip policy:tpol opId:s review:s?",
     "Outcome"},
    {"transfer_conflicts", A, "paneId:pane tabId:s fileNames:l destPath:s operation:clip", "TransferPreflight"},
    {"paste_clipboard", A, "paneId:pane tabId:s into:s? policy:tpol opId:s review:s?", "Outcome"},
    {"paste_conflicts", A, "paneId:pane tabId:s into:s?", "TransferPreflight"},
    {"mark_clipboard", A, "paneId:pane tabId:s operation:clip fileNames:l", "ClipboardChange"},
    {"duplicate_items", A, "paneId:pane tabId:s fileNames:l opId:s", "Outcome"},
    {"external_transfer", A, "paths:l destination:s policy:tpol opId:s review:s?", "Outcome"},
    {"external_conflicts", A, "paths:l destination:s", "TransferPreflight"},
    {"export_native_clipboard", A, "paneId:pane tabId:s fileNames:l operation:clip", "null"},
    {"import_native_clipboard", A, "", "ClipboardChange|null"},
    {"rename_preview", A, "paneId:pane tabId:s fileNames:l newNames:l", "RenamePlan"},
    {"cancel_operation", S, "opId:s", "null"},
    {"pause_operation", S, "opId:s paused:b", "null"},
    {"retry_operation", A, "id:s opId:s", "Outcome"},
    {"operation_history", S, "", "JobReport[]"},
    // Search
    // The hits come over `onUpdate` in batches; the answer is the last update (its status, figures and
    // last hits) with the number of updates sent before it.
    {"search_stream", A, "paneId:pane tabId:s query:query opId:s fresh:b? onUpdate:ch<SearchUpdate>", "SearchReply"},
    {"stop_search", S, "tabId:s", "null"},
    {"build_search_index", A, "paneId:pane tabId:s root:s? opId:s", "number"},
    {"load_library", A, "", "Library"},
    // A saved search carries its `query`; a collection its `fileNames`.
    {"save_library_item", A, "kind:s name:s query:query? paneId:pane tabId:s fileNames:l remove:b", "Library"},
    {"open_collection", A, "name:s paneId:pane tabId:s", "Hit[]"},
    // Folder analysis, jump list and tags
    {"folder_usage", A, "path:s opId:s onProgress:ch<UsageProgress>", "FolderUsage"},
    {"folder_report", A, "paneId:pane tabId:s opId:s", "FolderReport"},
    {"compare_folders", A, "source:s destination:s verify:b opId:s", "Comparison"},
    {"apply_comparison", A, "id:s selected:any opId:s", "Outcome"},
    {"jump_query", A, "query:s near:s?", "JumpMatch[]"},
    {"jump_remove", A, "path:s", "null"},
    {"jump_clear", A, "", "null"},
    // Archives
    {"create_archive", A, "paneId:pane tabId:s fileNames:l name:s format:s policy:cpol password:s? opId:s", "Outcome"},
    {"compress_folders", A, "paneId:pane tabId:s fileNames:l format:s password:s? opId:s", "Outcome"},
    {"extract_archives", A, "paneId:pane tabId:s fileNames:l mode:s destination:s? opId:s", "Outcome"},
    // SSH, SFTP and terminals
    // `onOutput` stays open after the answer: output chunks (bytes in text form), then null once.
    {"terminal_open", A, "id:u32 path:s cols:u16 rows:u16 onOutput:ch<TerminalOutput>", "null"},
    {"terminal_write", S, "id:u32 data:s", "null"},
    {"terminal_resize", S, "id:u32 cols:u16 rows:u16", "null"},
    {"terminal_ack", S, "id:u32 bytes:u64", "null"},
    {"terminal_busy", S, "id:u32", "boolean"},
    {"terminal_folder", S, "id:u32", "string|null"},
    {"terminal_paths", A, "paths:l", "(boolean|null)[]"},
    {"terminal_close", S, "id:u32", "null"},
    // FTP, WebDAV and the password store
    {"ftp_forget", A, "target:s", "null"},
    {"webdav_forget", A, "target:s", "null"},
    // Cloud storage
    {"s3_forget", A, "target:s", "null"},
    {"google_drive_available", S, "", "DriveAvailability"},
    {"google_drive_sign_in", A, "", "DriveAccount"},
    {"google_drive_cancel_sign_in", S, "", "null"},
    {"google_drive_sign_out", A, "account:s", "null"},
    // Previews and media
    {"preview_text", A, "path:s opId:s", "TextPreview"},
    {"preview_bytes", A, "path:s page:u32? opId:s", "unknown"},
    {"save_text", A, "path:s text:s revision:s", "TextSaved"},
    {"thumbnail", A, "path:s opId:s", "string"},
    {"estimate_images", A, "paneId:pane tabId:s fileNames:l maxSide:u32? quality:u8 toJpeg:b", "ImageEstimate[]"},
    {"reduce_images", A, "paneId:pane tabId:s fileNames:l maxSide:u32? quality:u8 toJpeg:b opId:s", "ReduceReport"},
    {"reduce_pdfs", A, "paneId:pane tabId:s fileNames:l quality:s opId:s", "ReduceReport"},
    // Desktop integration
    {"open_items", A, "paneId:pane tabId:s fileNames:l", "null"},
    {"open_path", A, "path:s", "null"},
    {"open_with", A, "paneId:pane tabId:s fileNames:l appId:s makeDefault:b remember:b", "null"},
    {"open_with_apps", A, "paneId:pane tabId:s fileNames:l", "AppChoice"},
    {"open_terminal", A, "paneId:pane tabId:s fileName:s?", "null"},
    {"read_clipboard_text", A, "", "string"},
    {"write_clipboard_text", A, "text:s", "null"},
    {"directory_shortcut", A, "path:s", "null"},
    {"open_download_page", A, "", "null"},
    {"cpu_arch", A, "", "string"},
    {"native_drag", A, "paneId:pane tabId:s fileNames:l", "never"},
    {"windows_shell", A, "paneId:pane tabId:s fileNames:l action:s destination:s?", "never"},
    {"windows_file_info", A, "path:s iconSize:u32?", "FileInfo"},
    {"windows_connect_network", A, "address:s drive:s?", "never"},
    {"windows_integration", A, "action:s", "never"},
    {"mac_file_viewer", A, "action:s", "never"},
};

// The records of the page's module. Lists are Type[], a nullable value Type|null.
constexpr std::pair<const char*, const char*> kRecords[] = {
    {"PaneId", "='left'|'right'"},
    {"ClipboardOp", "='copy'|'cut'"},
    {"ConflictPolicy", "='error'|'skip'|'keep_both'|'replace'|'merge'"},
    // A policy for every item, or choices per item with a default.
    {"TransferPolicy", "=ConflictPolicy|Record<string,unknown>"},
    {"FileMeta",
     "name:string path:string is_dir:boolean is_symlink:boolean hidden:boolean size:number modified:number|null "
     "mode:number|null child_count:number|null"},
    {"Crumb", "name:string path:string"},
    {"Capabilities",
     "write:boolean rename?:boolean trash:boolean restore_trash:boolean replace:boolean open_external:boolean "
     "preview:boolean terminal:boolean shell:boolean permissions:boolean"},
    {"TabState",
     "id:string revision:number loading:boolean needs_listing:boolean current_path:string unavailable:Failure|null "
     "title:string crumbs:Crumb[] capabilities:Capabilities files:FileMeta[] back:string[] forward:string[]"},
    {"PaneState", "id:PaneId revision:number tabs:TabState[] active_tab_id:string"},
    // A tab the page already holds at that revision, as an answer that did not change it names it.
    {"TabRef", "id:string revision:number listing:'held'"},
    // A pane as the tab commands answer it: the tabs the command changed whole, the others by reference.
    {"PaneAnswer", "id:PaneId revision:number tabs:(TabState|TabRef)[] active_tab_id:string"},
    // The pane's tab shown after a change of tab: the rest of the pane is as it was.
    {"ActiveTab", "id:PaneId revision:number active_tab_id:string"},
    {"ClipboardMark", "operation:ClipboardOp paths:string[]"},
    {"AppState",
     "revision:number left_pane:PaneState right_pane:PaneState active_pane:PaneId clipboard:ClipboardMark|null "
     "undo_label:string|null"},
    {"TabDelta", "tab:TabState base_revision:number upserted:FileMeta[] removed:string[]"},
    {"AppUpdate",
     "revision:number tabs:TabState[] deltas:TabDelta[] clipboard:ClipboardMark|null undo_label:string|null"},
    {"ClipboardChange", "revision:number clipboard:ClipboardMark|null undo_label:string|null"},
    // What a file-changing command answers: the update of the tabs it touched, the names it created or
    // changed, and the per-item errors (the command as a whole succeeded).
    {"Outcome", "state:AppUpdate names:string[] errors:string[]"},
    // The conflicts a transfer would meet: entries of the same name in the destination, and whether the
    // two can be merged (both real folders). `stream_loss` is always empty on this system. `review`
    // names the targets as this answer showed them; the transfer started from it passes it back as its
    // `review` argument, and a replacement or merge then acts only on a target still as shown.
    {"ConflictInfo", "source:FileMeta destination:FileMeta can_merge:boolean"},
    {"StreamLoss", "path:string name:string"},
    {"TransferPreflight", "destination:string conflicts:ConflictInfo[] stream_loss:StreamLoss[] review:string|null"},
    {"UndoOutcome", "state:AppUpdate label:string errors:string[]"},
    // One message of a streamed listing, and the answer that ends it.
    {"ListingUpdate", "tab?:TabState|null revision:number entries:FileMeta[] complete:boolean error:Failure|null"},
    {"ListingReply", "tab:TabState updates:number streamed:boolean"},
    {"Completion", "path:string value:string"},
    {"OpenFolder", "path:string select:string[]"},
    {"DiskUsage", "total:number free:number"},
    // The applications that can open a selection, in the order an "Open With" list shows them.
    {"AppInfo", "id:string name:string icon:string|null recommended:boolean default:boolean"},
    {"AppChoice", "apps:AppInfo[] can_set_default:boolean"},
    // Smaller copies of pictures and PDF files: the estimate of one picture, what became of one file, and
    // the answer of a reduction.
    {"ImageEstimate", "name:string before:number after:number|null"},
    {"Reduction", "name:string before:number after:number|null"},
    {"ReduceReport", "outcome:Outcome reductions:Reduction[]"},
    {"LoadedConfig", "directory:string settings:Record<string,unknown> keymaps:Record<string,unknown>"},
    // SSH hosts of the user's configuration.
    {"SshProfile", "alias:string host:string user:string port:number identity_file:string|null"},
    // Folder analysis: an inventory (its entries are the walked entries, empty in a usage answer), the
    // duplicate report, the size tree, a comparison with its rows, and a folder of the jump list with the
    // ranges of the displayed path that the query matched.
    {"InventoryEntry", "file:FileMeta parts:string[]"},
    {"Inventory", "entries:InventoryEntry[] bytes:number files:number dirs:number status:string errors:string[]"},
    {"FolderReport", "inventory:Inventory duplicates:FileMeta[][] verified_bytes:number skipped:number"},
    {"UsageNode",
     "name:string path:string is_dir:boolean bytes:number items:number children:UsageNode[] folded:number"},
    {"FolderUsage", "inventory:Inventory root:UsageNode"},
    // A message of a measuring while it runs: the folder it reads and what it counted so far, against
    // the total the file system's figures promise (null when they promise none).
    {"UsageProgress", "current:string folders:number files:number bytes:number expected:number|null"},
    {"Difference", "relative:string source:FileMeta|null destination:FileMeta|null target:string status:string"},
    {"Comparison",
     "id:string source_root:string destination_root:string rows:Difference[] status:string errors:string[] "
     "verified:boolean"},
    {"JumpMatch", "path:string matches:[number,number][]"},
    // The sidebar: its places, mounted volumes and devices (the computer and each server with its roots), and
    // the capabilities of every location it shows.
    {"Place", "kind:string name:string path:string"},
    {"Volume",
     "name:string path:string device:string file_system:string total:number free:number removable:boolean "
     "kind:string"},
    {"Device", "kind:string id:string name:string connected:boolean roots:Place[]"},
    {"Sidebar",
     "capabilities:Record<string,Capabilities> places:Place[] volumes:Volume[] devices:Device[] can_unmount:boolean "
     "can_restore_trash:boolean"},
    // Describing items: the facts of one item or the summary of several, and the summed size of trees
    // (`partial` when the walk was cancelled).
    {"Properties",
     "can_edit_permissions:boolean count:number name:string mime:string is_dir:boolean location:string size:number "
     "modified:number|null mode:number|null accessed:number|null created:number|null owner:string|null "
     "group:string|null link_target:string|null"},
    {"TreeSize", "bytes:number files:number dirs:number partial:boolean"},
    // A folder path made from the path bar: the outcome, the folder the tab shows next and the entry to
    // select in it.
    {"FolderPathOutcome", "outcome:Outcome folder:string|null name:string"},
    // A batch rename as planned: each row with its target and its one problem.
    {"RenameRow", "file:FileMeta new_name:string target:string error:string|null"},
    {"RenamePlan", "id:string rows:RenameRow[]"},
    // A kept job of the operations history; `finished` is null while it is queued or runs.
    {"JobStatus", "='queued'|'running'|'complete'|'completed_with_warnings'|'failed'|'cancelled'"},
    {"JobReport",
     "id:string label:string status:JobStatus destination:string source_locations:string[] processed:number "
     "skipped:number failed:string[] errors:string[] started:number finished:number|null"},
    // Search: the query (every key, in field order), a hit with its matching lines, and an update of a
    // running search (the answer is its last).
    {"SearchQuery",
     "engine:string text:string root:string|null recursive:boolean hidden:boolean mode:string case_sensitive:boolean "
     "kind:string extensions:string[] min_size:number|null max_size:number|null after:number|null before:number|null "
     "ignore:string[] content:string|null limit:number host_tools:boolean"},
    {"MatchLine", "line:number text:string"},
    {"Hit", "file:FileMeta parent:string reference:string lines:MatchLine[] more:number score:number"},
    {"SearchUpdate",
     "op_id:string tab_id:string hits:Hit[] status:string scanned:number unreadable:number content_skipped:number "
     "warnings:string[] on_host:boolean walk_done:boolean searched:number to_search:number"},
    {"SearchReply", "last:SearchUpdate updates:number"},
    // The saved searches and collections (lists of locations) by name.
    {"Library", "queries:Record<string,SearchQuery> collections:Record<string,string[]>"},
    // Workspaces: a definition (members a later version added are kept and sent as they are), the
    // overview the window shows, and the answer of a switch.
    {"WorkspaceTheme", "palette:string style:string"},
    {"WorkspaceLayout", "panes:unknown view:Record<string,unknown>"},
    {"WorkspaceDefinition",
     "schemaVersion:number id:string name:string icon:string color:string theme:WorkspaceTheme "
     "settings:Record<string,unknown> layout:WorkspaceLayout startup:'resume'|'layout' created:number "
     "updated:number"},
    {"WorkspaceOverview",
     "workspaces:WorkspaceDefinition[] active:string|null machineDefault:string|null machine:string errors:string[] "
     "view:Record<string,unknown> elsewhere:string[]"},
    {"WorkspaceSwitch", "state:AppState overview:WorkspaceOverview"},
    // The terminals of a tab as a session keeps them.
    {"SavedTerminal", "name:string named:boolean folder:string scrollback?:string"},
    {"SavedTerminals", "terminals:SavedTerminal[] active:number shown:boolean next_number:number"},
    // A message of a terminal's output: a chunk of what it printed, then null when its session ended.
    {"TerminalOutput", "=string|null"},
    // A text preview (`revision` set when the text may be edited and saved back), and a save.
    {"TextPreview", "text:string truncated:boolean revision:string|null"},
    {"TextSaved", "outcome:Outcome revision:string"},
    // Google Drive: whether a sign-in is offered, and the account signed in.
    {"DriveAvailability", "available:boolean client_file:null"},
    {"DriveAccount", "account:string name:string"},
    // A saved server as its dialog shows it (the password stays in the password store).
    {"FtpConnection", "target:string host:string port:number username:string security:string root:string"},
    {"WebdavConnection", "target:string endpoint:string username:string"},
    {"S3Connection",
     "target:string endpoint:string bucket:string region:string prefix:string access_key:string temporary:boolean"},
    // What the desktop says of a file beyond its listing: nothing on this system.
    {"FileInfo", "icon:null cloud:null"},
    // The payloads of the global events: a running operation's progress (sent at once, every 200 ms and
    // once `finished`), and a point of the window in device pixels with the paths another application
    // dropped there.
    {"OperationProgress",
     "id:string label:string total:number done:number current:string finished:boolean queued:boolean paused:boolean "
     "processed:number skipped:number failed:number items:number source_locations:string[] "
     "destination:string|null"},
    {"WindowPoint", "x:number y:number"},
    {"DragOver", "position:WindowPoint"},
    {"DragDrop", "paths:string[] position:WindowPoint"},
};

// The global events the core sends the page, each with the type of its payload: the locations of
// folders whose contents changed, a running operation's progress, a folder another process handed over,
// the window's close button, and files of another application dragged over and dropped on the window.
constexpr std::pair<const char*, const char*> kEvents[] = {
    {"fs-changed", "string[]"},    {"operation-progress", "OperationProgress"},
    {"open-folder", "OpenFolder"}, {"close-requested", "Record<string,never>"},
    {"drag-over", "DragOver"},     {"drag-drop", "DragDrop"},
};

struct TypeName {
  std::string_view token;
  ArgType type;
};

constexpr TypeName kArgTypes[] = {
    {"s", ArgType::text},
    {"b", ArgType::boolean},
    {"l", ArgType::texts},
    {"u8", ArgType::u8},
    {"u16", ArgType::u16},
    {"u32", ArgType::u32},
    {"u64", ArgType::u64},
    {"map", ArgType::map},
    {"any", ArgType::any},
    {"pane", ArgType::pane},
    {"clip", ArgType::clipboard_op},
    {"tpol", ArgType::transfer_policy},
    {"cpol", ArgType::conflict_policy},
    {"ch", ArgType::channel},
    {"query", ArgType::query},
};

// The words of an argument list, separated by spaces.
template <class F>
constexpr void each_word(std::string_view args, F&& f) {
  std::size_t at = 0;
  while (at < args.size()) {
    if (args[at] == ' ') {
      ++at;
      continue;
    }
    std::size_t end = args.find(' ', at);
    if (end == std::string_view::npos) end = args.size();
    f(args.substr(at, end - at));
    at = end;
  }
}

// One argument as written: its key, its type token, whether it may be absent and, for a channel, the
// record of its messages. The type is empty when the word has no key or no type.
struct Word {
  std::string_view key;
  std::string_view type;
  bool optional = false;
  std::string_view message;
};

constexpr Word split(std::string_view word) {
  auto colon = word.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  Word w{word.substr(0, colon), word.substr(colon + 1), false, {}};
  if (w.type.ends_with('?')) {
    w.optional = true;
    w.type.remove_suffix(1);
  }
  if (auto open = w.type.find('<'); open != std::string_view::npos && w.type.ends_with('>')) {
    w.message = w.type.substr(open + 1, w.type.size() - open - 2);
    w.type = w.type.substr(0, open);
  }
  return w;
}

constexpr const TypeName* type_named(std::string_view token) {
  for (const TypeName& t : kArgTypes)
    if (t.token == token) return &t;
  return nullptr;
}

// True when every entry is well formed: its name given once, each argument with a key and a known type,
// a channel with the record of its messages and no other argument with one, no key twice. Checked when
// the program is compiled, so that reading the table at run time cannot fail.
constexpr bool well_formed() {
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    for (std::size_t j = 0; j < i; ++j)
      if (std::string_view(kCommands[i].name) == kCommands[j].name) return false;
    bool ok = true;
    std::string_view keys[16];
    std::size_t count = 0;
    each_word(kCommands[i].args, [&](std::string_view word) {
      Word w = split(word);
      if (w.type.empty() || !type_named(w.type) || count == std::size(keys) ||
          (type_named(w.type)->type == ArgType::channel) == w.message.empty()) {
        ok = false;
        return;
      }
      for (std::size_t k = 0; k < count; ++k)
        if (keys[k] == w.key) ok = false;
      keys[count++] = w.key;
    });
    if (!ok) return false;
  }
  return true;
}
static_assert(well_formed(),
              "a catalogue entry names a command twice, or an argument without a key or known type, "
              "a channel without the record of its messages, or a key twice");

// The tables as the program holds them, packed when compiling (core/packed_texts.hpp): the loader
// relocates nothing in them at start. The name, arguments and answer of each command in turn, and the
// name and fields of each record in turn.
constexpr std::size_t kCommandCount = std::size(kCommands);
constexpr auto kCommandWords = [] {
  std::array<std::string_view, 3 * kCommandCount> words{};
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    words[3 * i] = kCommands[i].name;
    words[3 * i + 1] = kCommands[i].args;
    words[3 * i + 2] = kCommands[i].answer;
  }
  return words;
}();
constexpr auto kCommandTexts = core::pack_texts<kCommandWords>();
constexpr auto kCommandSync = [] {
  std::array<bool, kCommandCount> sync{};
  for (std::size_t i = 0; i < kCommandCount; ++i) sync[i] = kCommands[i].sync;
  return sync;
}();

constexpr std::size_t kRecordCount = std::size(kRecords);
constexpr auto kRecordWords = [] {
  std::array<std::string_view, 2 * kRecordCount> words{};
  for (std::size_t i = 0; i < kRecordCount; ++i) {
    words[2 * i] = kRecords[i].first;
    words[2 * i + 1] = kRecords[i].second;
  }
  return words;
}();
constexpr auto kRecordTexts = core::pack_texts<kRecordWords>();

// One command of the packed table.
struct Command {
  std::string_view name;
  bool sync;
  std::string_view args;
  std::string_view answer;
};

Command command(std::size_t i) {
  return {kCommandTexts[3 * i], kCommandSync[i], kCommandTexts[3 * i + 1], kCommandTexts[3 * i + 2]};
}

std::vector<Param> parse(const Command& line) {
  std::vector<Param> out;
  each_word(line.args, [&](std::string_view word) {
    Word w = split(word);
    out.push_back(Param{std::string(w.key), type_named(w.type)->type, w.optional, std::string(w.message)});
  });
  return out;
}

std::vector<Entry> parse_all() {
  std::vector<Entry> out;
  out.reserve(kCommandCount);
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    Command line = command(i);
    out.push_back(Entry{std::string(line.name), line.sync, parse(line), std::string(line.answer)});
  }
  return out;
}

}  // namespace

const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = parse_all();
  return all;
}

const Entry* find(std::string_view name) {
  const auto& all = entries();
  auto it = std::ranges::find(all, name, &Entry::name);
  return it == all.end() ? nullptr : &*it;
}

const std::vector<Record>& records() {
  static const std::vector<Record> all = [] {
    std::vector<Record> out;
    out.reserve(kRecordCount);
    for (std::size_t i = 0; i < kRecordCount; ++i)
      out.push_back(Record{std::string(kRecordTexts[2 * i]), std::string(kRecordTexts[2 * i + 1])});
    return out;
  }();
  return all;
}

const std::vector<Event>& events() {
  static const std::vector<Event> all = [] {
    std::vector<Event> out;
    for (const auto& [name, payload] : kEvents) out.push_back(Event{name, payload});
    return out;
  }();
  return all;
}

std::string_view token(ArgType type) {
  auto it = std::ranges::find(kArgTypes, type, &TypeName::type);
  return it->token;
}

}  // namespace catalogue

namespace {

using catalogue::ArgType;

// Reads a value with one of the core's record readers, failing the call with the argument error.
template <class Reader>
void check_with(const Call& c, const catalogue::Param& p, Reader reader) {
  const Args& args = c.args();
  std::optional<Json> v = p.optional ? args.optional<Json>(p.key) : std::optional<Json>(args.get<Json>(p.key));
  if (!v) return;
  if (auto r = reader(*v); !r) throw args.invalid(p.key, r.error().message);
}

template <class T>
void read_as(Call& c, const catalogue::Param& p) {
  if (p.optional)
    (void)c.opt<T>(p.key);
  else
    (void)c.arg<T>(p.key);
}

// Reads every argument in parameter order, exactly as a handler does, so that a malformed call gets the
// same argument error before the command is built as after.
void read_arguments(Call& c, const std::vector<catalogue::Param>& params) {
  for (const auto& p : params) {
    switch (p.type) {
      case ArgType::text: read_as<std::string>(c, p); break;
      case ArgType::boolean: read_as<bool>(c, p); break;
      case ArgType::texts: read_as<std::vector<std::string>>(c, p); break;
      case ArgType::u8: read_as<std::uint8_t>(c, p); break;
      case ArgType::u16: read_as<std::uint16_t>(c, p); break;
      case ArgType::u32: read_as<std::uint32_t>(c, p); break;
      case ArgType::u64: read_as<std::uint64_t>(c, p); break;
      case ArgType::map: read_as<JsonObject>(c, p); break;
      case ArgType::any: read_as<Json>(c, p); break;
      case ArgType::query: read_as<Json>(c, p); break;
      case ArgType::pane: check_with(c, p, state::read_pane_id); break;
      case ArgType::clipboard_op: check_with(c, p, state::read_clipboard_op); break;
      case ArgType::transfer_policy: read_as<operations::jobs::TransferPolicy>(c, p); break;
      case ArgType::conflict_policy: check_with(c, p, operations::jobs::read_conflict_policy); break;
      case ArgType::channel:
        if (!p.optional || c.args().optional<Json>(p.key)) c.channel(p.key);
        break;
    }
  }
}

}  // namespace

std::string unavailable_message(std::string_view command) {
  return std::string(command) + " is not available in this build";
}

std::vector<std::string> all_command_names() {
  std::vector<std::string> out;
  for (const auto& e : catalogue::entries()) out.push_back(e.name);
  return out;
}

void declare_catalogue(Dispatcher& d) {
  // The table needs only the names and modes; the arguments are read from the entries once a command
  // without a handler is called.
  for (std::size_t i = 0; i < catalogue::kCommandCount; ++i) {
    catalogue::Command line = catalogue::command(i);
    d.declare(std::string(line.name), line.sync, [name = line.name](Call& c) -> Answer {
      const catalogue::Entry& e = *catalogue::find(name);
      read_arguments(c, e.params);
      return std::unexpected(Failure::from(unavailable_message(e.name)));
    });
  }
  d.seal();
}

}  // namespace tovrel::commands
