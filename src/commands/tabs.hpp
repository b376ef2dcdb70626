#pragma once
// The tab and pane commands: opening, closing and reopening tabs (new_tab, close_tab, reopen_tab) and
// arranging them (set_active_tab, reorder_tab, move_tab, set_active_pane).
#include "commands/dispatcher.hpp"
#include "navigation/arrange.hpp"

namespace tovrel::commands {

void register_tabs(Dispatcher& d);

// The pane exactly as state::to_json writes it (every tab whole, files included), written straight to
// text (core::raw_json). The tab commands answer state::answer_text instead: the tabs they did not
// change go by reference.
Json pane_json(const state::PaneState& pane);

namespace navigation {

// The room test and the insertion shared by new_tab and reopen_tab.
using tovrel::navigation::append_tab;
using tovrel::navigation::check_room;

}  // namespace navigation

}  // namespace tovrel::commands
