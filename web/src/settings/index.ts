// The Preferences dialog. Mount <SettingsHost/> once inside the preferences provider; showSettings(page)
// opens it on a page ("general" when none is named). The dialog's code is loaded when first shown.
export { SettingsHost, showSettings, settingsMenuActions, preloadSettings } from "./host";
