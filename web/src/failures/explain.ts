// What a failure on a server location means to the user: a title, an explanation and the actions that
// can fix it. The server connection dialog uses the same table for the failures of its tests.
import type { Failure } from "../ipc/failure";

type ExplanationKind =
  | "authentication"
  | "client"
  | "address"
  | "unreachable"
  | "permission"
  | "missing_folder"
  | "host_key"
  | "refused"
  | "sftp"
  | "unknown";

export interface Explanation {
  kind: ExplanationKind;
  title: string;
  message: string;
  // Offer to open the server's home folder.
  openHome: boolean;
  // Offer to edit the saved server.
  editServer: boolean;
}

export type FailureContext = "folder" | "search";

interface ExplainInput {
  // The saved server's name, else the default label of its target.
  name: string;
  connected: boolean;
  context?: FailureContext;
}

type Offers = "" | "edit" | "home" | "home+edit";

interface Row {
  kind: ExplanationKind;
  title: (name: string, context: FailureContext) => string;
  message: string;
  offers: Offers;
}

const row = (kind: ExplanationKind, title: (name: string) => string, message: string, offers: Offers): Row => ({
  kind,
  title,
  message,
  offers,
});

const unavailable = (name: string) => `${name} is unavailable`;
const unreachable = (name: string) => `Couldn’t reach ${name}`;
const signIn = (name: string) => `Check the sign-in for ${name}`;

// By failure kind, then by service; "*" is the row for every other service.
const TABLE: Record<string, Record<string, Row>> = {
  authentication: {
    ftp: row(
      "authentication",
      signIn,
      "Choose Edit Server to update the password. Check the username and the server’s TLS mode.",
      "edit",
    ),
    s3: row(
      "authentication",
      (n) => `Check the credentials for ${n}`,
      "Choose Edit Server to update the secret access key or session token. Check the access key ID, bucket region and your system clock.",
      "edit",
    ),
    webdav: row(
      "authentication",
      signIn,
      "Choose Edit Server to enter your username and password again. For Nextcloud or ownCloud, use an app password. Unlock your system password store if needed.",
      "edit",
    ),
    drive: row(
      "authentication",
      (n) => `Sign in to ${n} again`,
      "Google no longer accepts the saved sign-in: it expired, or access was removed from the Google account. Choose Edit Server, then Sign In Again.",
      "edit",
    ),
    "*": row(
      "authentication",
      (n) => `Authentication failed for ${n}`,
      "Check the username and SSH key. Unlock or load the key into ssh-agent and confirm that the server accepts it. File browsing uses keys and cannot prompt for a password or passphrase.",
      "edit",
    ),
  },
  password_store: {
    ftp: row("client", unavailable, "Unlock your system password store, then reconnect.", "edit"),
    drive: row(
      "client",
      unavailable,
      "Tovrel keeps the Google sign-in in your system’s password store, which did not answer. Unlock it or make sure a keyring service is running, then reconnect.",
      "",
    ),
    "*": row("client", unavailable, "Unlock your system password store or start its keyring service, then reconnect.", "edit"),
  },
  not_configured: {
    "*": row("client", unavailable, "This build of Tovrel was made without Google Drive access. Use an official release.", ""),
  },
  client_missing: {
    "*": row(
      "client",
      () => "OpenSSH is unavailable",
      "Install the OpenSSH client and make sure the ssh command is available on PATH, then try again.",
      "",
    ),
  },
  tls: {
    "*": row(
      "address",
      (n) => `Check the secure connection for ${n}`,
      "Check the server’s certificate, TLS mode and port. Explicit TLS usually uses port 21; implicit TLS usually uses port 990.",
      "edit",
    ),
  },
  unreachable: {
    ftp: row(
      "unreachable",
      unreachable,
      "Check the host, port, network and server’s passive data ports, then reconnect.",
      "edit",
    ),
    s3: row("unreachable", unreachable, "Check the network, endpoint and HTTPS certificate, then reconnect.", "edit"),
    webdav: row(
      "unreachable",
      unreachable,
      "Check your network, the WebDAV address and the server’s HTTPS certificate, then reconnect.",
      "edit",
    ),
    drive: row(
      "unreachable",
      unreachable,
      "Check your internet connection, then reconnect. Your folder and navigation history are still here.",
      "",
    ),
    "*": row(
      "unreachable",
      unreachable,
      "Check your network or VPN and that the server is available, then reconnect. Your folder and navigation history are still here.",
      "edit",
    ),
  },
  ambiguous_access: {
    "*": row(
      "permission",
      (n) => `Check folder access on ${n}`,
      "Check the folder path and your account’s permissions. The server did not distinguish a missing path from denied access.",
      "home",
    ),
  },
  permission: {
    s3: row(
      "permission",
      (n) => `Access denied to ${n}`,
      "Check your credentials and bucket policy. Listing needs ListBucket; reading needs GetObject, and uploads or deletion need their respective permissions.",
      "edit",
    ),
    "*": {
      kind: "permission",
      title: (n, context) =>
        context === "search" ? `Search can’t read files on ${n}` : `You don’t have access to this folder on ${n}`,
      message:
        "Choose a folder your account can read, or ask the server administrator for access. Reconnecting with the same account won’t change its permissions.",
      offers: "home",
    },
  },
  missing_folder: {
    "*": row(
      "missing_folder",
      (n) => `Folder not found on ${n}`,
      "The folder may have moved or been removed. Open the server’s home folder to find it, or update the saved starting folder.",
      "home+edit",
    ),
  },
  address: {
    ftp: row(
      "address",
      (n) => `Check the FTP connection for ${n}`,
      "Check the connection details and server response below. File transfers use passive binary mode.",
      "edit",
    ),
    s3: row(
      "address",
      (n) => `Check the S3 connection for ${n}`,
      "Check the bucket, endpoint and region. Open the server response below for details.",
      "edit",
    ),
    webdav: row(
      "address",
      (n) => `Check the WebDAV connection for ${n}`,
      "Use the full WebDAV collection address supplied by your server. Check the server response below.",
      "edit",
    ),
    "*": row(
      "address",
      (n) => `Couldn’t find ${n}`,
      "Check the hostname or SSH alias. If this is a private server, connect to its network or VPN first.",
      "edit",
    ),
  },
  host_key: {
    "*": row(
      "host_key",
      (n) => `Verify the identity of ${n}`,
      "The server’s SSH identity changed or could not be verified. Confirm its fingerprint with the server administrator before updating known_hosts.",
      "",
    ),
  },
  refused: {
    "*": row(
      "refused",
      (n) => `${n} refused the connection`,
      "Check that the SSH service is running and that the server address and port are correct.",
      "edit",
    ),
  },
  sftp: {
    "*": row(
      "sftp",
      (n) => `File browsing is unavailable on ${n}`,
      "SSH file browsing requires the SFTP subsystem. Ask the server administrator to check that it is enabled.",
      "",
    ),
  },
};

function own<T>(table: Record<string, T>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

export function explainFailure(failure: Failure, input: ExplainInput): Explanation {
  const context = input.context ?? "folder";
  const name = input.name;
  const byService = own(TABLE, failure.kind);
  const found = byService ? (own(byService, failure.service ?? "") ?? byService["*"]) : undefined;
  if (found) {
    return {
      kind: found.kind,
      title: found.title(name, context),
      message: found.message,
      openHome: found.offers === "home" || found.offers === "home+edit",
      editServer: found.offers === "edit" || found.offers === "home+edit",
    };
  }
  if (input.connected) {
    return {
      kind: "unknown",
      title: `${context === "search" ? "Search failed" : "Couldn’t open this folder"} on ${name}`,
      message: "Check the folder path and your account’s access. Open Details below to read the server’s response.",
      openHome: context === "folder",
      editServer: false,
    };
  }
  return {
    kind: "unknown",
    title: `Couldn’t connect to ${name}`,
    message: "Check the server address and SSH configuration, then try again. Open Details below to read the connection error.",
    openHome: false,
    editServer: true,
  };
}

export interface FailureAction {
  id: "home" | "edit" | "retry";
  label: string;
  // The filled (primary) button.
  primary: boolean;
}

interface FailureActionInput {
  explanation: Explanation;
  connected: boolean;
  // The caller can open the server's home folder in the same pane.
  canOpenHome: boolean;
  // The caller can open the connection dialog for the saved server.
  canEditServer: boolean;
  // The caller's own label for the retry button, if any.
  retryLabel?: string;
}

// The buttons of the failure bar, in order: "Open Home", "Edit Server…", then the retry button.
export function failureActions(input: FailureActionInput): FailureAction[] {
  const home = input.explanation.openHome && input.canOpenHome;
  const actions: FailureAction[] = [];
  if (home) actions.push({ id: "home", label: "Open Home", primary: true });
  if (input.explanation.editServer && input.canEditServer) actions.push({ id: "edit", label: "Edit Server…", primary: false });
  actions.push({
    id: "retry",
    label: input.retryLabel ?? (input.connected ? "Try Again" : "Reconnect"),
    primary: !home,
  });
  return actions;
}
