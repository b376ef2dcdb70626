// Failure presentation.
//
// explainFailure(failure, { name, connected, context }) -> { kind, title, message, openHome, editServer }
//   turns a failure on a server location into what the user reads (also used by the server connection
//   dialog for the failures of its tests); failureActions() gives the bar's buttons.
// <FailureBar failure name connected context onOpenHome? onEditServer? onRetry retryLabel?/> shows it
//   (the search view passes context "search" and its own retry label).
// tabBarView(input) / showsConnectionBar(input) decide a tab's connection bar; <TabConnectionBar/> draws
//   it (busyOnly delays it by 400 ms); <ConnectionBar/> is the bar itself.
// Notices: mount <NoticeHost/> once; reportError(error), reportItemErrors(outcome.errors),
//   notify(workspaceErrorsNotice(openManager)) (the caller shows that one once when errors appear).
//
// Test ids: failure-bar, failure-title, failure-message, failure-details, failure-open-home,
// failure-edit-server, failure-retry; connection-bar (data-tone), connection-title, connection-message,
// connection-details, connection-cancel, connection-reconnect-device, connection-retry; notices, notice
// (data-color), notice-action, and copyable-message inside notices.
export * from "./explain";
export * from "./connectionBar";
export * from "./notices";
export { ConnectionBar } from "./ConnectionBar";
export { FailureBar } from "./FailureBar";
export { TabConnectionBar, useHeldFor } from "./TabConnectionBar";
export { dismissNotice, NoticeHost, notify, reportError, reportItemErrors } from "./NoticeHost";
