// Location strings, read and written in one place. A location is the core's text form of a place on any
// back end: "local://" and a path (or a bare path), a server kind's scheme with the server and a path
// (the core's kinds table, `LOCATION_KINDS`), "zip://" with an archive's path and an inner path, or one
// of the page's own locations (`PAGE_LOCATIONS`). This module reads them as the core's parser does
// (src/router/location.cpp; both are tested against tests/locations.json) and builds every location the
// page writes itself.
import { LOCATION_KINDS, type LocationKind } from "./commands.gen";

type ServerRow = Extract<LocationKind, { service: string }>;
type ServerKind = ServerRow["name"];

export type ParsedLocation =
  | { kind: "local"; path: string }
  // `refused`: the core does not take this text (an unsafe host, a key that is not a saved server's);
  // what could be read is still given, so that the page can name the server in its refusal.
  | { kind: "server"; scheme: ServerKind; target: string; path: string; refused?: true }
  | { kind: "archive"; location: string; archive: string; path: string; refused?: true }
  | { kind: "virtual"; location: string }
  | { kind: "unknown"; location: string };

function kindNamed(name: LocationKind["name"]): LocationKind {
  return LOCATION_KINDS.find((k) => k.name === name) as LocationKind;
}

function schemeName(k: LocationKind): string {
  return k.scheme.slice(0, -"://".length);
}

const SERVER_KINDS: readonly ServerRow[] = LOCATION_KINDS.filter((k): k is ServerRow => k.service !== null);
const SSH_SCHEME = "ssh://";
const SAVED_KINDS = new Set<string>(["s3", "webdav", "ftp"]);

// What every location on this computer begins with.
export const LOCAL_SCHEME = kindNamed("local").scheme;
const ARCHIVE_SCHEME = kindNamed("archive").scheme;

// The locations only the page knows, which no back end lists (the core's kinds table has no row for
// them): each scheme, and for the two the window shows, the root and its label ("computer:///" is the
// drives overview).
export const PAGE_LOCATIONS = [
  { scheme: "computer", root: "computer:///", label: "This computer" },
  { scheme: "network", root: "network:///", label: "Network" },
  { scheme: "device", root: null, label: null },
  { scheme: "recycle-bin", root: null, label: null },
] as const;
const VIRTUAL_SCHEMES = new Set<string>(PAGE_LOCATIONS.map((k) => k.scheme));
// A scheme as the core reads one: letters, digits, "+", "-" and "." before the first "://".
const SCHEME = /^([A-Za-z0-9+.-]+):\/\//;
const SERVER_KEY = /^[0-9a-f]{64}$/;
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/u;

// An ssh host the core refuses: one ssh could read as an option, or one with blanks or control characters.
function unsafeHost(host: string): boolean {
  return host.startsWith("-") || host.includes("@-") || /\s/u.test(host) || CONTROL.test(host);
}

function split(rest: string): [string, string | null] {
  const slash = rest.indexOf("/");
  return slash < 0 ? [rest, null] : [rest.slice(0, slash), rest.slice(slash)];
}

function parseServer(row: ServerRow, rest: string): ParsedLocation | null {
  const [head, tail] = split(rest);
  if (head === "") return null;
  const scheme = row.name;
  const target = `${row.keyPrefix}${head}`;
  if (scheme === "ssh") {
    // No path, "/~" and "/~/…" are the remote home: "~" and "~/…".
    let path = tail ?? "~";
    if (path === "/~" || path.startsWith("/~/")) path = path.slice(1);
    return unsafeHost(head) ? { kind: "server", scheme, target, path, refused: true } : { kind: "server", scheme, target, path };
  }
  const path = tail ?? "/";
  if (SAVED_KINDS.has(scheme) && !SERVER_KEY.test(head)) return { kind: "server", scheme, target, path, refused: true };
  return { kind: "server", scheme, target, path };
}

function parseArchive(location: string): ParsedLocation {
  const rest = location.slice(ARCHIVE_SCHEME.length);
  const sep = rest.indexOf("::");
  let archive = sep < 0 ? rest : rest.slice(0, sep);
  const path = (sep < 0 ? "" : rest.slice(sep + 2)) || "/";
  if (archive.startsWith(LOCAL_SCHEME)) archive = archive.slice(LOCAL_SCHEME.length);
  const refused = archive.includes("://") || archive === "" || !path.startsWith("/");
  return refused ? { kind: "archive", location, archive, path, refused } : { kind: "archive", location, archive, path };
}

export function parseLocation(location: string): ParsedLocation {
  if (location.startsWith(LOCAL_SCHEME)) return { kind: "local", path: location.slice(LOCAL_SCHEME.length) };
  if (location.startsWith(ARCHIVE_SCHEME)) return parseArchive(location);
  const m = SCHEME.exec(location);
  if (!m) return { kind: "local", path: location };
  const scheme = m[1];
  const row = SERVER_KINDS.find((k) => schemeName(k) === scheme);
  const server = row ? parseServer(row, location.slice(m[0].length)) : null;
  if (server) return server;
  if (VIRTUAL_SCHEMES.has(scheme)) return { kind: "virtual", location };
  return { kind: "unknown", location };
}

// ---- questions -----------------------------------------------------------------------------------

export function isLocal(location: string): boolean {
  return location.startsWith(LOCAL_SCHEME);
}

export function isSsh(location: string): boolean {
  return location.startsWith(SSH_SCHEME);
}

// The path of a location on this computer written with "local://"; null for every other location.
export function localPath(location: string): string | null {
  return isLocal(location) ? location.slice(LOCAL_SCHEME.length) : null;
}

// A location as the page shows it: a local one without "local://", every other one as it is.
export function displayPath(location: string): string {
  return localPath(location) ?? location;
}

// The server key of a location (the ssh host, "gdrive:" and the account, a saved server's kind and key),
// or null when it is not on a server.
export function targetOf(location: string): string | null {
  const p = parseLocation(location);
  return p.kind === "server" ? p.target : null;
}

// ---- building ------------------------------------------------------------------------------------

// The location of a path on this computer.
export function localLocation(path: string): string {
  return `${LOCAL_SCHEME}${path}`;
}

// The location of a path on an ssh host.
export function sshLocation(host: string, path: string): string {
  return `${SSH_SCHEME}${host}${path}`;
}

// The root of the archive file at a local path, or a path inside it.
export function archiveLocation(archivePath: string, inner = "/"): string {
  return `${ARCHIVE_SCHEME}${archivePath}::${inner}`;
}
