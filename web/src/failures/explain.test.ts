import { describe, expect, it } from "vitest";

import { explainFailure, failureActions, type Explanation } from "./explain";

const N = "prod-box";

type Case = [kind: string, service: string | null, kind2: Explanation["kind"], title: string, start: string, offers: string];

// Every kind and service the table names, plus a service it does not name (falls into "other services").
const cases: Case[] = [
  ["authentication", "ftp", "authentication", `Check the sign-in for ${N}`, "Choose Edit Server to update the password.", "edit"],
  ["authentication", "s3", "authentication", `Check the credentials for ${N}`, "Choose Edit Server to update the secret", "edit"],
  [
    "authentication",
    "webdav",
    "authentication",
    `Check the sign-in for ${N}`,
    "Choose Edit Server to enter your username",
    "edit",
  ],
  ["authentication", "drive", "authentication", `Sign in to ${N} again`, "Google no longer accepts", "edit"],
  ["authentication", "ssh", "authentication", `Authentication failed for ${N}`, "Check the username and SSH key.", "edit"],
  [
    "authentication",
    "constructor",
    "authentication",
    `Authentication failed for ${N}`,
    "Check the username and SSH key.",
    "edit",
  ],
  ["password_store", "ftp", "client", `${N} is unavailable`, "Unlock your system password store, then reconnect.", "edit"],
  ["password_store", "drive", "client", `${N} is unavailable`, "Tovrel keeps the Google sign-in", ""],
  ["password_store", "webdav", "client", `${N} is unavailable`, "Unlock your system password store or start", "edit"],
  ["password_store", "s3", "client", `${N} is unavailable`, "Unlock your system password store or start", "edit"],
  ["not_configured", "drive", "client", `${N} is unavailable`, "This build of Tovrel was made without", ""],
  ["client_missing", "ssh", "client", "OpenSSH is unavailable", "Install the OpenSSH client", ""],
  ["tls", "ftp", "address", `Check the secure connection for ${N}`, "Check the server’s certificate, TLS mode", "edit"],
  ["tls", "webdav", "address", `Check the secure connection for ${N}`, "Check the server’s certificate, TLS mode", "edit"],
  ["unreachable", "ftp", "unreachable", `Couldn’t reach ${N}`, "Check the host, port, network", "edit"],
  ["unreachable", "s3", "unreachable", `Couldn’t reach ${N}`, "Check the network, endpoint", "edit"],
  ["unreachable", "webdav", "unreachable", `Couldn’t reach ${N}`, "Check your network, the WebDAV address", "edit"],
  ["unreachable", "drive", "unreachable", `Couldn’t reach ${N}`, "Check your internet connection", ""],
  ["unreachable", "ssh", "unreachable", `Couldn’t reach ${N}`, "Check your network or VPN", "edit"],
  [
    "ambiguous_access",
    "ftp",
    "permission",
    `Check folder access on ${N}`,
    "Check the folder path and your account’s permissions.",
    "home",
  ],
  ["permission", "s3", "permission", `Access denied to ${N}`, "Check your credentials and bucket policy.", "edit"],
  [
    "permission",
    "ssh",
    "permission",
    `You don’t have access to this folder on ${N}`,
    "Choose a folder your account can read",
    "home",
  ],
  [
    "permission",
    "webdav",
    "permission",
    `You don’t have access to this folder on ${N}`,
    "Choose a folder your account can read",
    "home",
  ],
  ["missing_folder", "ssh", "missing_folder", `Folder not found on ${N}`, "The folder may have moved", "home+edit"],
  ["missing_folder", "drive", "missing_folder", `Folder not found on ${N}`, "The folder may have moved", "home+edit"],
  ["address", "ftp", "address", `Check the FTP connection for ${N}`, "Check the connection details", "edit"],
  ["address", "s3", "address", `Check the S3 connection for ${N}`, "Check the bucket, endpoint and region.", "edit"],
  ["address", "webdav", "address", `Check the WebDAV connection for ${N}`, "Use the full WebDAV collection", "edit"],
  ["address", "ssh", "address", `Couldn’t find ${N}`, "Check the hostname or SSH alias.", "edit"],
  ["host_key", "ssh", "host_key", `Verify the identity of ${N}`, "The server’s SSH identity changed", ""],
  ["refused", "ssh", "refused", `${N} refused the connection`, "Check that the SSH service is running", "edit"],
  ["sftp", "ssh", "sftp", `File browsing is unavailable on ${N}`, "SSH file browsing requires", ""],
];

function offers(e: Explanation): string {
  return [e.openHome && "home", e.editServer && "edit"].filter(Boolean).join("+");
}

describe("explainFailure", () => {
  it.each(cases)("%s on %s", (kind, service, cls, title, start, expected) => {
    for (const connected of [true, false]) {
      const e = explainFailure({ kind, service, message: "raw" }, { name: N, connected });
      expect(e.kind).toBe(cls);
      expect(e.title).toBe(title);
      expect(e.message.startsWith(start)).toBe(true);
      expect(offers(e)).toBe(expected);
    }
  });

  it("names the search in the permission title of the search context only", () => {
    const failure = { kind: "permission", service: "ssh", message: "denied" };
    expect(explainFailure(failure, { name: N, connected: true, context: "search" }).title).toBe(
      `Search can’t read files on ${N}`,
    );
    expect(explainFailure({ ...failure, service: "s3" }, { name: N, connected: true, context: "search" }).title).toBe(
      `Access denied to ${N}`,
    );
  });

  // Kinds the table does not list: "other", "not_responding", and kinds this page does not know yet.
  it.each(["other", "not_responding", "something_new", "constructor", "toString"])(
    "falls back to the last two rows for %s",
    (kind) => {
      const failure = { kind, service: "ssh", message: "boom" };
      const folder = explainFailure(failure, { name: N, connected: true });
      expect(folder).toMatchObject({
        kind: "unknown",
        title: `Couldn’t open this folder on ${N}`,
        message: "Check the folder path and your account’s access. Open Details below to read the server’s response.",
        openHome: true,
        editServer: false,
      });
      const search = explainFailure(failure, { name: N, connected: true, context: "search" });
      expect(search).toMatchObject({ title: `Search failed on ${N}`, openHome: false, editServer: false });
      const offline = explainFailure(failure, { name: N, connected: false, context: "search" });
      expect(offline).toMatchObject({
        kind: "unknown",
        title: `Couldn’t connect to ${N}`,
        message:
          "Check the server address and SSH configuration, then try again. Open Details below to read the connection error.",
        openHome: false,
        editServer: true,
      });
    },
  );
});

describe("failureActions", () => {
  const explain = (kind: string, service: string, connected = true) =>
    explainFailure({ kind, service, message: "x" }, { name: N, connected });
  const labels = (actions: ReturnType<typeof failureActions>) =>
    actions.map((a) => (a.primary ? `[${a.label}]` : a.label)).join(", ");

  it.each([
    // A password-store failure on FTP offers "Edit Server…", on Google Drive it does not.
    ["password_store", "ftp", true, true, true, undefined, "Edit Server…, [Try Again]"],
    ["password_store", "drive", true, true, true, undefined, "[Try Again]"],
    // "Open Home" takes the filled style from the retry button.
    ["other", "ssh", true, true, true, undefined, "[Open Home], Try Again"],
    ["missing_folder", "sftp", false, true, true, undefined, "[Open Home], Edit Server…, Reconnect"],
    // What the caller cannot do is not offered.
    ["missing_folder", "ssh", true, false, false, undefined, "[Try Again]"],
    ["missing_folder", "ssh", true, false, true, undefined, "Edit Server…, [Try Again]"],
    ["authentication", "ssh", false, true, true, "Reconnect and Search Again", "Edit Server…, [Reconnect and Search Again]"],
  ] as const)("%s on %s", (kind, service, connected, canOpenHome, canEditServer, retryLabel, expected) => {
    const actions = failureActions({
      explanation: explain(kind, service, connected),
      connected,
      canOpenHome,
      canEditServer,
      retryLabel,
    });
    expect(labels(actions)).toBe(expected);
  });
});
