// The chunk of the Preferences dialog.
export { default } from "./SettingsDialog";
