// The first screen of the connection dialog: the kind tiles, the servers matching the search field, the
// address typed into it and what Enter does. Everything here is pure.
import { findPickerEntry, type PickerEntry, type SshProfile } from "../servers/connections";
import { acceptsSshHost, hostCheck, pastedKind, readSshAddress, startLocation, type ServerKind } from "../servers/targets";

interface KindTile {
  id: ServerKind;
  name: string;
  detail: string;
  hint: string;
}

export const KIND_TILES: readonly KindTile[] = [
  { id: "ssh", name: "SSH / SFTP", detail: "Any machine you can reach with ssh", hint: "Linux, macOS, any host" },
  {
    id: "ftp",
    name: "FTP / FTPS",
    detail: "FTP hosting and NAS servers, with explicit or implicit TLS",
    hint: "Web hosting, NAS",
  },
  {
    id: "gdrive",
    name: "Google Drive",
    detail: "My Drive, shared drives and files shared with you",
    hint: "My Drive, shared drives",
  },
  {
    id: "webdav",
    name: "WebDAV",
    detail: "Nextcloud, ownCloud, Synology and other NAS shares",
    hint: "Nextcloud, ownCloud, NAS",
  },
  { id: "s3", name: "S3", detail: "Amazon S3, Cloudflare R2, Backblaze B2, MinIO and more", hint: "AWS, R2, B2, MinIO" },
];

export function tileOf(kind: ServerKind): KindTile {
  return KIND_TILES.find((t) => t.id === kind) as KindTile;
}

// The recent and saved entries whose name, target or detail holds the trimmed query (any case).
export function shownEntries(entries: readonly PickerEntry[], query: string): PickerEntry[] {
  const q = query.trim().toLowerCase();
  return entries.filter(
    (e) =>
      e.group !== "SSH config" &&
      (q === "" || e.name.toLowerCase().includes(q) || e.target.toLowerCase().includes(q) || e.detail.toLowerCase().includes(q)),
  );
}

interface TypedAddress {
  // The ssh destination: an optional user and "@", the host, an optional ":" and port.
  destination: string;
  startPath: string;
  label: string;
  detail: string;
}

export const ADDRESS_TOOLTIP = "Connect with your SSH config, keys and ssh-agent. Password prompts aren’t supported.";

function destinationOf(query: string): { destination: string; startPath: string } {
  const a = readSshAddress(query);
  return {
    destination: `${a.user !== "" ? `${a.user}@` : ""}${a.host}${a.port !== "" ? `:${a.port}` : ""}`,
    startPath: a.startPath,
  };
}

// The query read as an ssh address, when it is one that no recent or saved entry already names.
export function typedAddress(query: string, known: readonly PickerEntry[], profiles: readonly SshProfile[]): TypedAddress | null {
  if (
    !acceptsSshHost(
      query,
      known.filter((e) => e.group !== "SSH config"),
    )
  )
    return null;
  const { destination, startPath } = destinationOf(query);
  const profile = profiles.find((p) => p.alias === destination);
  const detail = profile
    ? `SSH / SFTP · SSH config host · ${profile.user !== "" ? `${profile.user}@` : ""}${profile.host}${profile.port !== 22 ? `:${profile.port}` : ""}`
    : "SSH / SFTP";
  return { destination, startPath, label: `Connect directly to ${query.trim()}`, detail };
}

// The kind of the query as a pasted address; the network-share kind has no form here.
export function detectedKind(query: string): Exclude<ServerKind, "ssh"> | null {
  const kind = pastedKind(query);
  return kind === null || kind === "smb" ? null : kind;
}

// The row's detail: SSH rows name their target when the detail does not already end with it.
export function rowDetail(entry: PickerEntry): string {
  if (entry.kind !== "ssh" || entry.detail.endsWith(entry.target)) return entry.detail;
  return `${entry.detail} · ${entry.target}`;
}

export function rowTooltip(entry: PickerEntry): string {
  return `Connect to ${entry.kind === "ssh" || entry.kind === "gdrive" ? entry.target : entry.name}`;
}

export function emptyText(anyServers: boolean): string {
  return anyServers ? "No saved or recent server matches." : "No servers yet.";
}

type EnterAction = { kind: "open"; path: string } | { kind: "form"; form: Exclude<ServerKind, "ssh"> } | { kind: "none" };

// Enter in the search field: the best match, else the detected kind's form, else a plain address.
export function enterAction(query: string, entries: readonly PickerEntry[]): EnterAction {
  const best = findPickerEntry(shownEntries(entries, query), query);
  if (best) return { kind: "open", path: best.path };
  const form = detectedKind(query);
  if (form) return { kind: "form", form };
  if (query.trim() !== "" && acceptsSshHost(query, [])) {
    const { destination, startPath } = destinationOf(query);
    if (hostCheck(destination)) return { kind: "open", path: startLocation({ target: destination, startPath }) };
  }
  return { kind: "none" };
}
