// The checks of the connection forms and what they send: the SSH target, the FTP connection, the S3
// connection with its secrets, the WebDAV address; the saved entry each form makes and the rule that
// keeps two saved SSH entries off one target. Everything here is pure.
import type { Failure } from "../ipc/failure";
import {
  colourForName,
  hostCheck,
  readFtpUrl,
  readS3Url,
  readSshAddress,
  saveServer,
  startPathCheck,
  type FtpSecurity,
  type SavedServer,
} from "../servers/targets";
import {
  CONTROL,
  providerOf,
  r2AccountOf,
  s3Endpoint,
  webdavAddress,
  type S3Provider,
  type WebdavProvider,
} from "./connectionPresets";

// A check that failed is shown as an address failure of the form's service.
export function formFailure(service: string, message: string): Failure {
  return { kind: "address", service, message };
}

// ---- SSH ---------------------------------------------------------------------------------------

export interface SshFields {
  host: string;
  user: string;
  port: string;
  folder: string;
}

const SSH_HOST_ERROR = "Enter a host or SSH alias without spaces.";
const SSH_PORT_ERROR = "Use a port from 1 to 65535.";
const SSH_FOLDER_ERROR = "Use an absolute path, ~, or ~/folder.";

// Whether a text pasted into the host field is an ssh address to spread over the fields.
export function pastedSshAddress(text: string): boolean {
  const t = text.trim();
  return t.startsWith("ssh://") || t.includes("@") || /(^|[^:]):\d+$/.test(t);
}

// The fields an ssh address fills in.
export function sshFieldsOf(text: string): SshFields {
  const a = readSshAddress(text);
  return { host: a.host, user: a.user, port: a.port, folder: a.startPath };
}

function portValid(port: string): boolean {
  return port === "" || (/^\d{1,5}$/.test(port) && Number(port) >= 1 && Number(port) <= 65535);
}

interface SshCheck {
  target: string;
  // The starting folder: the field, else the path read from the host field.
  folder: string;
  host: string | null;
  port: string | null;
  folderError: string | null;
  valid: boolean;
}

export function checkSsh(fields: SshFields): SshCheck {
  const read = readSshAddress(fields.host);
  const user = fields.user.trim() !== "" ? fields.user.trim() : read.user;
  const port = fields.port.trim() !== "" ? fields.port.trim() : read.port;
  const target = `${user !== "" ? `${user}@` : ""}${read.host}${port !== "" ? `:${port}` : ""}`;
  const hostText = fields.host.trim();
  const hostOk =
    read.host !== "" &&
    hostCheck(target) &&
    !fields.user.includes("@") &&
    (!hostText.includes("://") || hostText.startsWith("ssh://"));
  const folder = fields.folder !== "" ? fields.folder : read.startPath;
  const host = hostOk ? null : SSH_HOST_ERROR;
  const portError = portValid(port) ? null : SSH_PORT_ERROR;
  const folderError = startPathCheck(folder) ? null : SSH_FOLDER_ERROR;
  return { target, folder, host, port: portError, folderError, valid: !host && !portError && !folderError };
}

// ---- FTP ---------------------------------------------------------------------------------------

export interface FtpFields {
  security: FtpSecurity;
  host: string;
  port: string;
  root: string;
  username: string;
  password: string;
}

export const FTP_SECURITIES: readonly { id: FtpSecurity; label: string }[] = [
  { id: "explicit", label: "Explicit TLS (FTPS)" },
  { id: "implicit", label: "Implicit TLS (FTPS)" },
  { id: "plain", label: "Plain FTP" },
];

export const FTP_ERROR =
  "FTP: enter a host, port from 1 to 65535, username and optional absolute server folder. Credentials cannot contain control characters.";

const defaultFtpPort = (security: FtpSecurity) => (security === "implicit" ? 990 : 21);

// The starting fields of a new FTP form: the query read as an FTP URL (its password never).
export function ftpStart(query: string): FtpFields {
  const a = readFtpUrl(query);
  return { security: a.security, host: a.host, port: String(a.port), root: a.root, username: a.username, password: "" };
}

// Whether a pasted FTP URL carried a password, which the form ignores.
export function ftpUrlHasPassword(query: string): boolean {
  const m = /^(?:ftp|ftps|ftpes):\/\/([^/?#]*)@/i.exec(query.trim());
  return m !== null && m[1].includes(":");
}

// A change of security moves the port between the defaults while it still holds the old default.
export function withSecurity(fields: FtpFields, security: FtpSecurity): FtpFields {
  const port = fields.port.trim() === String(defaultFtpPort(fields.security)) ? String(defaultFtpPort(security)) : fields.port;
  return { ...fields, security, port };
}

export function ftpValid(f: FtpFields): boolean {
  const host = f.host.trim();
  return (
    host !== "" &&
    !/[\s/@?#\\]/u.test(host) &&
    !CONTROL.test(host) &&
    /^\d{1,5}$/.test(f.port.trim()) &&
    Number(f.port.trim()) >= 1 &&
    Number(f.port.trim()) <= 65535 &&
    f.username !== "" &&
    !CONTROL.test(f.username) &&
    !CONTROL.test(f.password) &&
    (f.root === "" || (f.root.startsWith("/") && !f.root.includes("\\") && !CONTROL.test(f.root)))
  );
}

export function ftpConnection(f: FtpFields): {
  host: string;
  port: number;
  username: string;
  security: FtpSecurity;
  root: string;
} {
  return { host: f.host.trim(), port: Number(f.port.trim()), username: f.username, security: f.security, root: f.root };
}

export function ftpDisplayName(name: string, host: string): string {
  return name.trim() || host.trim() || "FTP / FTPS";
}

// ---- S3 ----------------------------------------------------------------------------------------

export interface S3Fields {
  provider: S3Provider;
  accountId: string;
  bucket: string;
  region: string;
  endpoint: string;
  prefix: string;
  accessKey: string;
  secretKey: string;
  temporary: boolean;
  sessionToken: string;
}

// Where the form stands: a new server, an edited one whose details loaded, or one in recovery.
interface SecretState {
  editing: boolean;
  recovery: boolean;
  // The saved server used temporary credentials.
  wasTemporary: boolean;
}

const S3_FIELDS_ERROR =
  "S3: enter a bucket name, region, access key ID and secret access key. Temporary credentials also need a session token.";
const S3_ENDPOINT_ERROR = "S3: enter an HTTP(S) endpoint without embedded credentials, a query or a fragment.";

export function s3Start(query: string): S3Fields {
  const a = readS3Url(query);
  return {
    provider: providerOf(a.endpoint),
    accountId: r2AccountOf(a.endpoint),
    bucket: a.bucket,
    region: a.region,
    endpoint: a.endpoint,
    prefix: a.prefix,
    accessKey: "",
    secretKey: "",
    temporary: false,
    sessionToken: "",
  };
}

// The fields after another provider is picked.
export function withProvider(fields: S3Fields, provider: S3Provider): S3Fields {
  const region = provider === "r2" ? "auto" : provider === "b2" ? "" : "us-east-1";
  return { ...fields, provider, endpoint: "", accountId: "", region };
}

function endpointValid(endpoint: string): boolean {
  if (endpoint === "") return true;
  let url: URL;
  try {
    url = new URL(endpoint);
  } catch {
    return false;
  }
  const rest = endpoint.slice(endpoint.indexOf(":") + 1);
  return (
    (url.protocol === "http:" || url.protocol === "https:") &&
    url.hostname !== "" &&
    url.username === "" &&
    url.password === "" &&
    !rest.includes("?") &&
    !rest.includes("#")
  );
}

type S3Check =
  | { ok: true; connection: { endpoint: string; bucket: string; region: string; prefix: string; access_key: string } }
  | { ok: false; error: string };

// Whether the secrets typed ask the core to keep the saved ones.
const keepsSecrets = (s: SecretState) => s.editing && !s.recovery;

export function checkS3(f: S3Fields, state: SecretState): S3Check {
  const endpoint = s3Endpoint(f.provider, f);
  if (!endpoint.ok) return { ok: false, error: endpoint.error };
  const bucket = f.bucket.trim();
  const region = f.provider === "r2" ? "auto" : f.region.trim();
  const accessKey = f.accessKey.trim();
  const needsSecret = !keepsSecrets(state);
  const needsToken = f.temporary && (!keepsSecrets(state) || !state.wasTemporary);
  const valid =
    /^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$/.test(bucket) &&
    !bucket.includes("..") &&
    /^[A-Za-z0-9-]+$/.test(region) &&
    accessKey !== "" &&
    !/[\s/]/u.test(accessKey) &&
    !CONTROL.test(accessKey) &&
    (!needsSecret || f.secretKey !== "") &&
    (!needsToken || f.sessionToken !== "");
  if (!valid) return { ok: false, error: S3_FIELDS_ERROR };
  if (!endpointValid(endpoint.value)) return { ok: false, error: S3_ENDPOINT_ERROR };
  return { ok: true, connection: { endpoint: endpoint.value, bucket, region, prefix: f.prefix, access_key: accessKey } };
}

// The secrets sent with an S3 connection: null keeps the saved one, "" means no session token.
export function s3Secrets(f: S3Fields, state: SecretState): { secretKey: string | null; sessionToken: string | null } {
  const keep = keepsSecrets(state);
  const secretKey = keep && f.secretKey === "" ? null : f.secretKey;
  let sessionToken: string | null = "";
  if (f.temporary) sessionToken = keep && state.wasTemporary && f.sessionToken === "" ? null : f.sessionToken;
  return { secretKey, sessionToken };
}

export function s3DisplayName(name: string, bucket: string): string {
  return name.trim() || bucket.trim() || "S3";
}

// ---- WebDAV ------------------------------------------------------------------------------------

export interface WebdavFields {
  provider: WebdavProvider;
  address: string;
  username: string;
  password: string;
}

export function webdavDisplayName(name: string, address: string): string {
  if (name.trim() !== "") return name.trim();
  const text = address.trim();
  try {
    const host = new URL(
      /^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text.replace(/^[a-z][a-z0-9+.-]*:/i, "https:") : `https://${text}`,
    ).hostname;
    if (host !== "") return host;
  } catch {
    // not an address yet
  }
  return "WebDAV";
}

type WebdavCheck = { ok: true; endpoint: string } | { ok: false; error: string };

export function checkWebdav(f: WebdavFields): WebdavCheck {
  const built = webdavAddress(f.provider, f.address, f.username);
  return built.ok ? { ok: true, endpoint: built.value } : { ok: false, error: built.error };
}

// ---- saving ------------------------------------------------------------------------------------

// Saving with kept secrets: an edited server whose details loaded and which got no new secret only
// stores its new name and colour; the core is not asked.
export function onlyAppearance(state: SecretState, secretsTyped: boolean, temporaryChanged = false): boolean {
  return keepsSecrets(state) && !secretsTyped && !temporaryChanged;
}

// The saved entry a form makes; the colour is stored only when the user chose one.
export function entryOf(fields: {
  kind: SavedServer["kind"];
  target: string;
  name: string;
  startPath: string;
  color?: string;
  icon?: string;
}): SavedServer {
  const entry: SavedServer = { target: fields.target, name: fields.name, kind: fields.kind, startPath: fields.startPath };
  if (fields.color !== undefined) entry.color = fields.color;
  if (fields.icon !== undefined) entry.icon = fields.icon;
  return entry;
}

const SAVE_FAILED = "Couldn’t save server";

type SaveResult = { ok: true; saved: SavedServer[] } | { ok: false; title: string; message: string };

// Saves or replaces the entry; the edited entry's old target counts as the one replaced. An SSH entry
// may not take the target of another saved entry.
export function saveOrReplace(saved: readonly SavedServer[], entry: SavedServer, oldTarget?: string): SaveResult {
  if (entry.kind === "ssh" && entry.target !== oldTarget && saved.some((s) => s.target === entry.target)) {
    return {
      ok: false,
      title: SAVE_FAILED,
      message: `A saved server already uses ${entry.target}. Edit that server from its sidebar menu.`,
    };
  }
  return { ok: true, saved: saveServer(saved, entry, oldTarget) };
}

// The colour the form shows: the chosen one, else the one of the display name.
export function shownColour(chosen: string | undefined, displayName: string): string {
  return chosen ?? colourForName(displayName);
}

// ---- Google Drive ------------------------------------------------------------------------------

export const DRIVE_LABEL = "Google Drive";

// The name of a Drive entry signed in with an account.
export function driveEntryName(typed: string, account: string, saved: readonly SavedServer[]): string {
  if (typed.trim() !== "") return typed.trim();
  const target = `gdrive:${account}`;
  const same = saved.find((s) => s.target === target);
  if (same) return same.name;
  return saved.some((s) => s.kind === "gdrive") ? `${DRIVE_LABEL} (${account})` : DRIVE_LABEL;
}

// What a failed sign-in shows, or null for a cancelled one.
export function signInMessage(message: string): string | null {
  const text = message.startsWith("Error: ") ? message.slice("Error: ".length) : message;
  return text === "Sign-in cancelled" ? null : text;
}

export function otherAccountMessage(signedIn: string, server: string): string {
  return `You signed in as ${signedIn}, but this server is ${server}. Sign in with ${server}, or add ${signedIn} as its own server.`;
}
