// Server targets: how the page reads location strings, names the server a remote location lives on,
// and derives the server's kind, labels, colour, root location and start folder. Also the readers of
// addresses users type or paste, and the saved and recent server lists of the `servers` preference.
// Everything here is pure.
import { LOCATION_KINDS, type LocationKind } from "../ipc/commands.gen";
import type { Failure } from "../ipc/failure";
import { PAGE_LOCATIONS, parseLocation, targetOf, type ParsedLocation } from "../ipc/location";

export { PAGE_LOCATIONS, parseLocation, targetOf, type ParsedLocation };

// The kinds of location whose locations name a server (the core's kinds table).
type ServerRow = Extract<LocationKind, { service: string }>;
export type ServerKind = ServerRow["name"];
const SERVER_KINDS: readonly ServerRow[] = LOCATION_KINDS.filter((k): k is ServerRow => k.service !== null);
// The kind whose targets carry no prefix: the ssh host is the target itself.
const UNPREFIXED = SERVER_KINDS.find((k) => k.keyPrefix === "") as ServerRow;

function row(kind: ServerKind): ServerRow {
  return SERVER_KINDS.find((k) => k.name === kind) as ServerRow;
}

type PageRoot = Extract<(typeof PAGE_LOCATIONS)[number], { root: string }>;
function pageRow(scheme: PageRoot["scheme"]): PageRoot {
  return PAGE_LOCATIONS.find((k) => k.scheme === scheme) as PageRoot;
}
export const COMPUTER_PATH = pageRow("computer").root;
export const NETWORK_PATH = pageRow("network").root;
export const COMPUTER_LABEL = pageRow("computer").label;
export const NETWORK_LABEL = pageRow("network").label;
const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//;

export function differentServers(a: string, b: string): boolean {
  return targetOf(a) !== targetOf(b);
}

export function targetKind(target: string): ServerKind {
  return (SERVER_KINDS.find((k) => k.keyPrefix !== "" && target.startsWith(k.keyPrefix)) ?? UNPREFIXED).name;
}

// The part after the kind's prefix: the server key, the Drive account or the ssh host.
export function targetKey(target: string): string {
  return target.slice(row(targetKind(target)).keyPrefix.length);
}

export function kindName(kind: ServerKind): string {
  return row(kind).title;
}

export function defaultLabel(target: string): string {
  return row(targetKind(target)).defaultLabel || targetKey(target);
}

// The description of a server, given the label it is shown with (its saved name or default label).
export function targetDescription(target: string, label = defaultLabel(target)): string {
  return row(targetKind(target)).description.replace("{label}", () => label);
}

export function rootLocation(target: string): string {
  return `${row(targetKind(target)).scheme}${targetKey(target)}`;
}

// The folder a server opens at when none is saved ("" is the root).
function defaultStartFolder(kind: ServerKind): string {
  return row(kind).startFolder;
}

// Names of the single root a server that is not connected shows in the sidebar.
export function placeholderRootName(kind: ServerKind): string {
  return row(kind).placeholderRoot;
}

export interface SavedServer {
  target: string;
  name: string;
  kind: ServerKind;
  startPath: string;
  color?: string;
  icon?: string;
}

export interface RecentFolder {
  target: string;
  path: string;
}

export interface ServersPreference {
  saved: SavedServer[];
  recent: RecentFolder[];
}

const RECENT_LIMIT = 20;

export function startLocation(server: { target: string; startPath: string }): string {
  const kind = targetKind(server.target);
  const folder = server.startPath === "" ? defaultStartFolder(kind) : server.startPath.replace(/^\//, "");
  return `${rootLocation(server.target)}/${folder}`;
}

// ---- colours and initials ----------------------------------------------------------------------

const ORANGE_WORDS = new Set(["staging", "stage", "stg", "uat", "preprod", "qa"]);
const RED_WORDS = new Set(["prod", "production", "live", "prd"]);
const GREEN_WORDS = new Set(["dev", "develop", "development", "test", "testing", "sandbox", "local"]);
export const HASH_COLOURS = ["blue", "violet", "cyan", "green", "pink", "indigo", "grape", "teal"] as const;

export function colourForName(name: string): string {
  const words = name.toLowerCase().split(/[^\p{L}\p{N}]+/u);
  if (words.some((w) => ORANGE_WORDS.has(w))) return "orange";
  if (words.some((w) => RED_WORDS.has(w))) return "red";
  if (words.some((w) => GREEN_WORDS.has(w))) return "green";
  let h = 7;
  for (let i = 0; i < name.length; i += 1) h = (h * 31 + name.charCodeAt(i)) % 4294967296;
  return HASH_COLOURS[h % 8];
}

export function initialOf(name: string): string {
  const first = /[\p{L}\p{N}]/u.exec(name);
  return first ? first[0].toUpperCase() : "?";
}

// ---- labels and names --------------------------------------------------------------------------

export function locationLabel(location: string, saved: readonly SavedServer[] = []): string {
  const p = parseLocation(location);
  if (p.kind === "server") return saved.find((s) => s.target === p.target)?.name ?? defaultLabel(p.target);
  if (p.kind === "archive") return "Archive";
  if (location === NETWORK_PATH) return NETWORK_LABEL;
  return COMPUTER_LABEL;
}

function pathPart(p: ParsedLocation, location: string): string {
  if (p.kind === "local" || p.kind === "server") return p.path;
  return location;
}

export function longLocationLabel(location: string, saved: readonly SavedServer[] = []): string {
  return `${locationLabel(location, saved)} › ${pathPart(parseLocation(location), location)}`;
}

interface NameAndParent {
  name: string;
  parent: string | null;
  host: string | null;
}

export function nameAndParent(location: string): NameAndParent {
  const p = parseLocation(location);
  const path = pathPart(p, location);
  const host = p.kind === "server" ? p.target : null;
  if (/^\/+$/.test(path)) return { name: path, parent: null, host };
  const trimmed = path.replace(/\/+$/, "");
  const slash = trimmed.lastIndexOf("/");
  if (slash < 0) return { name: trimmed, parent: null, host };
  return { name: trimmed.slice(slash + 1), parent: trimmed.slice(0, slash) || "/", host };
}

// ---- safety of ssh targets ---------------------------------------------------------------------

// ssh reads a destination whose user or host begins with "-" as an option, so such a target is never
// sent to the core.
export function isSafeTarget(target: string): boolean {
  if (target === "" || target.startsWith("-")) return false;
  if (targetKind(target) !== "ssh") return true;
  const at = target.lastIndexOf("@");
  const user = at < 0 ? "" : target.slice(0, at);
  const host = target.slice(at + 1);
  return !user.startsWith("-") && host !== "" && !host.startsWith("-");
}

function unsafeTargetFailure(target: string): Failure {
  return {
    kind: "address",
    service: "ssh",
    message: `“${target}” is not a valid host: use a name from ~/.ssh/config or user@host[:port]`,
  };
}

// The refusal of a location whose server target is not safe to hand to ssh, or null.
export function refuseUnsafe(location: string): Failure | null {
  const target = targetOf(location);
  return target !== null && !isSafeTarget(target) ? unsafeTargetFailure(target) : null;
}

// ---- reading addresses -------------------------------------------------------------------------

interface SshAddress {
  host: string;
  user: string;
  port: string;
  startPath: string;
}

function splitHostPort(hostPort: string): { host: string; port: string | null } {
  if (hostPort.startsWith("[")) {
    const close = hostPort.indexOf("]");
    if (close >= 0) {
      const rest = hostPort.slice(close + 1);
      return { host: hostPort.slice(0, close + 1), port: rest.startsWith(":") ? rest.slice(1) : null };
    }
  }
  const colon = hostPort.lastIndexOf(":");
  return colon < 0 ? { host: hostPort, port: null } : { host: hostPort.slice(0, colon), port: hostPort.slice(colon + 1) };
}

export function readSshAddress(text: string): SshAddress {
  let s = text.trim();
  if (s.startsWith("ssh://")) s = s.slice("ssh://".length);
  const slash = s.indexOf("/");
  const head = slash < 0 ? s : s.slice(0, slash);
  const startPath = slash < 0 ? "" : s.slice(slash);
  const at = head.lastIndexOf("@");
  const user = at < 0 ? "" : head.slice(0, at);
  const { host, port } = splitHostPort(head.slice(at + 1));
  return { host, user, port: port ?? "", startPath };
}

export type FtpSecurity = "plain" | "implicit" | "explicit";

interface FtpAddress {
  host: string;
  port: number;
  username: string;
  security: FtpSecurity;
  root: string;
}

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const REFUSED_FTP: FtpAddress = { host: "", port: 21, username: "", security: "explicit", root: "" };

function decode(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

export function readFtpUrl(text: string): FtpAddress {
  const m = /^(ftp|ftps|ftpes):\/\/(.*)$/i.exec(text.trim());
  if (!m) return { ...REFUSED_FTP };
  const scheme = m[1].toLowerCase();
  const rest = m[2];
  if (rest.includes("?") || rest.includes("#")) return { ...REFUSED_FTP };
  const slash = rest.indexOf("/");
  const authority = slash < 0 ? rest : rest.slice(0, slash);
  const at = authority.lastIndexOf("@");
  const userInfo = at < 0 ? "" : authority.slice(0, at);
  const colon = userInfo.indexOf(":");
  const username = decode(colon < 0 ? userInfo : userInfo.slice(0, colon));
  // Slashes alone after the server only end its address: the server's own folder stays unnamed, as
  // the form keeps it, so that the same server is not saved twice.
  const path = slash < 0 ? "" : rest.slice(slash);
  const root = decode(/^\/+$/.test(path) ? "" : path);
  const { host, port } = splitHostPort(authority.slice(at + 1));
  if (username === null || root === null || host === "" || CONTROL.test(username) || CONTROL.test(root)) {
    return { ...REFUSED_FTP };
  }
  const security: FtpSecurity = scheme === "ftp" ? "plain" : scheme === "ftps" ? "implicit" : "explicit";
  let number = security === "implicit" ? 990 : 21;
  if (port !== null && port !== "") {
    if (!/^\d{1,5}$/.test(port) || Number(port) > 65535) return { ...REFUSED_FTP };
    number = Number(port);
  }
  return { host, port: number, username, security, root };
}

interface S3Address {
  bucket: string;
  prefix: string;
  endpoint: string;
  region: string;
}

const S3_DEFAULTS: S3Address = { bucket: "", prefix: "", endpoint: "", region: "us-east-1" };
const AWS_HOST = /(^|\.)s3([.-][a-z0-9-]+)*\.amazonaws\.com$/;
const AWS_VIRTUAL = /^([^.]+)\.s3(?:[.-]([a-z0-9-]+))?\.amazonaws\.com$/;
const AWS_REGION = /(?:^|\.)s3[.-]([a-z0-9-]+)\.amazonaws\.com$/;
const B2_REGION = /(?:^|\.)s3\.([a-z0-9-]+)\.backblazeb2\.com$/;
const R2_HOST = /(^|\.)r2\.cloudflarestorage\.com$/;

const trimSlashes = (s: string) => s.replace(/^\/+|\/+$/g, "");

export function readS3Url(text: string): S3Address {
  const s = text.trim();
  if (s.includes("?") || s.includes("#")) return { ...S3_DEFAULTS };
  if (/^s3:\/\//i.test(s)) {
    const rest = s.slice("s3://".length);
    const slash = rest.indexOf("/");
    const bucket = slash < 0 ? rest : rest.slice(0, slash);
    if (bucket.includes("@")) return { ...S3_DEFAULTS };
    return { ...S3_DEFAULTS, bucket, prefix: trimSlashes(slash < 0 ? "" : rest.slice(slash)) };
  }
  if (!/^https?:\/\//i.test(s)) return { ...S3_DEFAULTS };
  let url: URL;
  try {
    url = new URL(s);
  } catch {
    return { ...S3_DEFAULTS };
  }
  if (url.username !== "" || url.password !== "") return { ...S3_DEFAULTS };
  const host = url.hostname.toLowerCase();
  const path = decode(url.pathname) ?? url.pathname;
  const virtual = AWS_VIRTUAL.exec(host);
  if (virtual) {
    return { bucket: virtual[1], prefix: trimSlashes(path), endpoint: "", region: virtual[2] ?? "us-east-1" };
  }
  const inner = path.replace(/^\/+/, "");
  const slash = inner.indexOf("/");
  const bucket = slash < 0 ? inner : inner.slice(0, slash);
  const prefix = trimSlashes(slash < 0 ? "" : inner.slice(slash));
  const aws = AWS_HOST.test(host);
  let region = "us-east-1";
  const named = (aws ? AWS_REGION : B2_REGION).exec(host);
  if (named) region = named[1];
  else if (R2_HOST.test(host)) region = "auto";
  return { bucket, prefix, endpoint: aws ? "" : url.origin, region };
}

type PastedKind = "smb" | "ftp" | "gdrive" | "s3" | "webdav";

const S3_PROVIDER_HOSTS = [
  /(^|\.)amazonaws\.com$/,
  /(^|\.)r2\.cloudflarestorage\.com$/,
  /(^|\.)backblazeb2\.com$/,
  /(^|\.)wasabisys\.com$/,
  /(^|\.)digitaloceanspaces\.com$/,
];
const GOOGLE_HOSTS = /^(drive|docs)\.google\.com$/;

export function pastedKind(text: string): PastedKind | null {
  const s = text.trim();
  if (/^(\\\\|\/\/)[^\\/]/.test(s)) return "smb";
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(s);
  if (!m) return null;
  const scheme = m[1].toLowerCase();
  switch (scheme) {
    case "smb":
      return "smb";
    case "ftp":
    case "ftps":
    case "ftpes":
      return "ftp";
    case "gdrive":
      return "gdrive";
    case "s3":
      return "s3";
    case "dav":
    case "davs":
    case "webdav":
    case "webdavs":
      return "webdav";
    case "http":
    case "https": {
      let host = "";
      try {
        host = new URL(s).hostname.toLowerCase();
      } catch {
        return "webdav";
      }
      if (GOOGLE_HOSTS.test(host)) return "gdrive";
      if (S3_PROVIDER_HOSTS.some((re) => re.test(host))) return "s3";
      return "webdav";
    }
    default:
      return null;
  }
}

// ---- checks of typed fields --------------------------------------------------------------------

export function hostCheck(host: string): boolean {
  return host !== "" && !/^[\s-]/u.test(host) && !/[\s/]/u.test(host) && !CONTROL.test(host);
}

export function startPathCheck(path: string): boolean {
  if (CONTROL.test(path)) return false;
  return path === "" || path === "~" || path.startsWith("/") || path.startsWith("~/");
}

// Whether a typed text can be taken as a plain ssh host. A user part that begins with "-" is refused
// like such a host, since ssh would read either as an option.
export function acceptsSshHost(text: string, known: readonly { target: string; name: string }[] = []): boolean {
  const t = text.trim();
  if (t.toLowerCase() === "smb") return false;
  const scheme = SCHEME.exec(t);
  if (scheme && scheme[0] !== "ssh://") return false;
  const address = readSshAddress(t);
  if (!hostCheck(address.host) || address.user.startsWith("-")) return false;
  const lower = t.toLowerCase();
  return !known.some((k) => k.target.trim().toLowerCase() === lower || k.name.trim().toLowerCase() === lower);
}

// The scp form of an ssh location, for copying into a terminal.
export function scpForm(location: string): string | null {
  const p = parseLocation(location);
  if (p.kind !== "server" || p.scheme !== "ssh") return null;
  const hostPart = p.target.slice(p.target.lastIndexOf("@") + 1);
  const hasPort = splitHostPort(hostPart).port !== null;
  if (hasPort) {
    const home = p.path === "~" || p.path.startsWith("~/");
    return `scp://${p.target}/${home ? p.path.slice(2) : p.path}`;
  }
  return `${p.target}:${p.path}`;
}

// ---- saved and recent lists --------------------------------------------------------------------

export function saveServer(saved: readonly SavedServer[], record: SavedServer, oldTarget?: string): SavedServer[] {
  const index = oldTarget === undefined ? -1 : saved.findIndex((s) => s.target === oldTarget);
  const kept = saved.filter((s) => s.target !== record.target && s.target !== oldTarget);
  const at = index < 0 ? kept.length : Math.min(index, kept.length);
  return [...kept.slice(0, at), record, ...kept.slice(at)];
}

export function recordRecent(recent: readonly RecentFolder[], location: string): readonly RecentFolder[] {
  const target = targetOf(location);
  if (target === null || recent[0]?.path === location) return recent;
  return [{ target, path: location }, ...recent.filter((r) => r.target !== target)].slice(0, RECENT_LIMIT);
}

export function forgetRecent(recent: readonly RecentFolder[], target: string): RecentFolder[] {
  return recent.filter((r) => r.target !== target);
}

// The `servers` preference as stored, with records of the wrong shape left out.
export function readServersPreference(value: unknown): ServersPreference {
  const v = (value ?? {}) as { saved?: unknown; recent?: unknown };
  const isText = (x: unknown): x is string => typeof x === "string";
  const saved = (Array.isArray(v.saved) ? v.saved : []).filter(
    (s): s is SavedServer =>
      s !== null && typeof s === "object" && isText(s.target) && isText(s.name) && isText(s.startPath) && isText(s.kind),
  );
  const recent = (Array.isArray(v.recent) ? v.recent : []).filter(
    (r): r is RecentFolder => r !== null && typeof r === "object" && isText(r.target) && isText(r.path),
  );
  return { saved, recent };
}

// The age of a listing for a server tab: how long ago its files last changed.
export function ageText(elapsedMs: number): string {
  const minutes = Math.floor(elapsedMs / 60_000);
  if (minutes < 1) return "last loaded just now";
  if (minutes < 60) return `last loaded ${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `last loaded ${hours} hr ago`;
  return `last loaded ${Math.floor(hours / 24)} d ago`;
}
