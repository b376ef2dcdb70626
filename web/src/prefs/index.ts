// Preferences, keymaps and shortcuts.
export * from "./defaults";
export * from "./keymaps";
export * from "./shortcuts";
export * from "./store";
export * from "./workspaces";
export { PrefsProvider, usePrefs, type PrefsContextValue } from "./PrefsProvider";
