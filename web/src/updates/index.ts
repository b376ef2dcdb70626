// The update check. Mount <UpdatesHost/> once inside the preferences provider: it runs the automatic
// check at start; showUpdates() opens the update dialog.
export { UpdatesHost, preloadUpdates, showUpdates } from "./host";
