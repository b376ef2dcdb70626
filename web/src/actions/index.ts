// The window's actions: the catalogue (one declaration per action), binding it to a context, the
// command palette.
//
//   bindActions(context) → table by id; runAction(table, id) → handled?
//   actionEntry(table.get(id), shortcut) → the menu entry of a file action (absent while invisible)
//   paletteCommands(table, shortcutOf, openOperations, workspaces?), matchCommands(query, commands)
//   <CommandPalette opened commands onClose/>
export * from "./bind";
export * from "./catalogue";
export * from "./palette";
export type { ActionHost, SelectionKeys } from "./host";
export { CommandPalette, paletteMove } from "./CommandPalette";
export * from "./commandBar";
export * from "./typeActions";
export { CommandBarButtons } from "./CommandBarButtons";
