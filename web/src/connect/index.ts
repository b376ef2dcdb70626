// The "Connect to Server" dialog: adds, edits and opens servers of the five kinds.
//
//   <ConnectHost/> once; showConnect({ pane, entry?, open(location) }) opens it, on the first screen or,
//   with a saved entry, on that server's form; preloadConnect() loads its chunk ahead.
//
// The forms' checks are in forms.ts, the providers' endpoints and WebDAV addresses in
// connectionPresets.ts, the first screen's matching in picker.ts.
//
// Test ids: connect-dialog, connect-close, connect-back, connect-crumb, connect-kind (data-kind),
// connect-search, connect-detected, connect-detected-add, connect-row (data-target), connect-empty,
// connect-config-row (data-alias), connect-form (data-kind), connect-ssh-host, connect-ssh-user,
// connect-ssh-port, connect-ssh-folder, connect-ftp-security, connect-ftp-host, connect-ftp-port,
// connect-ftp-root, connect-ftp-user, connect-ftp-password, connect-plain-ftp, connect-s3-provider,
// connect-name, connect-avatar, connect-loading, connect-tested, connect-alert, connect-alert-details,
// connect-test, connect-save, connect-submit, connect-drive-unavailable, connect-drive-waiting,
// connect-drive-sign-in.
export { ConnectHost, preloadConnect, showConnect, type ConnectRequest } from "./host";
