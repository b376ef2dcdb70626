/*
 * Hands one dispatcher to each command group's own register function in turn, so that the groups'
 * handlers can live in separate files and meet here. A group takes part through two lines in this
 * file, its include and its call, and leaving out the call leaves that function's handlers out of
 * what this one registers. Control passes straight down the list once.
 */
#include "commands/all.hpp"

#include "commands/analysis.hpp"
#include "commands/archives.hpp"
#include "commands/catalogue.hpp"
#include "commands/clipboard.hpp"
#include "commands/config.hpp"
#include "commands/create.hpp"
#include "commands/desktop.hpp"
#include "commands/devices.hpp"
#include "commands/files.hpp"
#include "commands/jumps.hpp"
#include "commands/links.hpp"
#include "commands/locations.hpp"
#include "commands/navigation.hpp"
#include "commands/operations.hpp"
#include "commands/previews.hpp"
#include "commands/props.hpp"
#include "commands/reductions.hpp"
#include "commands/refresh.hpp"
#include "commands/rename.hpp"
#include "commands/search.hpp"
#include "commands/servers.hpp"
#include "commands/sessions.hpp"
#include "commands/ssh.hpp"
#include "commands/tabs.hpp"
#include "commands/tags.hpp"
#include "commands/terminals.hpp"
#include "commands/transfers.hpp"
#include "commands/undo.hpp"
#include "commands/usage.hpp"
#include "commands/workspaces.hpp"

namespace tovrel::commands {

// The dispatcher is borrowed by reference and filled in place; nothing is returned, so a caller
// gets no result to check.
void register_all(Dispatcher& d) {
  declare_catalogue(d);  // first: the handlers below are registered against its entries
  register_config(d);
  register_locations(d);
  register_operations(d);
  register_devices(d);
  register_navigation(d);
  register_refresh(d);
  register_jumps(d);
  register_sessions(d);
  register_tabs(d);
  register_undo(d);
  register_files(d);
  register_rename(d);
  register_create(d);
  register_links(d);
  register_props(d);
  register_usage(d);
  register_transfers(d);
  register_clipboard(d);
  register_desktop(d);
  register_tags(d);
  // Adds folder_usage, folder_report, compare_folders and apply_comparison.
  register_analysis(d);
  register_archives(d);
  register_ssh(d);
  register_servers(d);
  register_terminals(d);
  register_workspaces(d);
  register_previews(d);
  register_reductions(d);
  register_search(d);
}

}  // namespace tovrel::commands
