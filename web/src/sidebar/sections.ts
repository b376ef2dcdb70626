// The rows of the sidebar's sections and their texts, the active entry, the space display of volumes,
// the two resizers and the keyboard moves among rows. Everything here is pure.
import { formatSize, freeSpaceLevel, type FreeSpaceLevel } from "../format/format";
import { STATUS_LABELS, type ServerEntry } from "../servers/connections";
import { rootLocation, targetDescription, targetKind, targetOf } from "../servers/targets";
import type { Bookmark } from "./bookmarks";
import { COMPUTER_PATH, isPrefix, localDevice, NETWORK_PATH, type Place, type SidebarData, type Volume } from "./data";

export type SectionId = "places" | "locations" | "folders";

// ---- space of volumes --------------------------------------------------------------------------

interface SpaceDisplay {
  level: FreeSpaceLevel;
  // Percent of the bar that is filled (used space); null when no bar is shown.
  percent: number | null;
  // The free size shown beside the name; null for "ok".
  free: string | null;
  // The text for screen readers after the free size; "" for "ok".
  spoken: string;
}

export function spaceDisplay(volume: { total: number; free: number }): SpaceDisplay {
  const level = freeSpaceLevel(volume);
  if (level === "ok") return { level, percent: null, free: null, spoken: "" };
  return {
    level,
    percent: Math.round((1 - volume.free / volume.total) * 100),
    free: formatSize(volume.free),
    spoken: ` available, ${level === "critical" ? "almost full" : "low space"}`,
  };
}

// Hover title of a volume root: the path, then free " free of " total when the total is known.
export function volumeTitle(path: string, volume: Volume | null): string {
  if (!volume || !(volume.total > 0)) return path;
  return `${path}\n${formatSize(volume.free)} free of ${formatSize(volume.total)}`;
}

// The volume whose path is the location or a folder above it; the longest wins.
function volumeOf(location: string, volumes: readonly Volume[]): Volume | null {
  let best: Volume | null = null;
  for (const v of volumes) if (isPrefix(v.path, location) && (!best || v.path.length > best.path.length)) best = v;
  return best;
}

// The volume of the home folder, when that volume is not itself a root of the computer.
export function homeVolume(data: SidebarData, homePath: string): Volume | null {
  const volume = volumeOf(homePath, data.volumes);
  if (!volume) return null;
  const roots = localDevice(data)?.roots ?? [];
  return roots.some((r) => r.path === volume.path) ? null : volume;
}

// ---- locations ---------------------------------------------------------------------------------

export interface RootRow {
  path: string;
  name: string;
  kind: string;
  volume: Volume | null;
  // The eject button is shown.
  ejectable: boolean;
}

// The local device's roots: home first, then the file-system root, then the rest in their order; the
// home root is left out when a shown bookmark has its path.
export function localRoots(data: SidebarData, shown: readonly Bookmark[]): RootRow[] {
  const roots = localDevice(data)?.roots ?? [];
  const rank = (kind: string) => (kind === "home" ? 0 : kind === "root" ? 1 : 2);
  const ordered = roots
    .map((r, i) => ({ r, i }))
    .sort((a, b) => rank(a.r.kind) - rank(b.r.kind) || a.i - b.i)
    .map(({ r }) => r)
    .filter((r) => !(r.kind === "home" && shown.some((b) => b.path === r.path)));
  return ordered.map((r) => {
    const volume = data.volumes.find((v) => v.path === r.path) ?? null;
    return { path: r.path, name: r.name, kind: r.kind, volume, ejectable: !!volume?.removable && data.can_unmount };
  });
}

export function networkPlace(data: SidebarData): Place | null {
  return data.places.find((p) => p.path === NETWORK_PATH) ?? null;
}

export function computerPath(data: SidebarData): string | null {
  return data.places.some((p) => p.path === COMPUTER_PATH) ? COMPUTER_PATH : null;
}

// ---- servers -----------------------------------------------------------------------------------

export function showsWarning(server: { status: string }): boolean {
  return server.status === "lost" || server.status === "failed";
}

// The part of a server's path shown in titles: for WebDAV, S3 and FTP what follows the root location
// ("/" when empty); the whole path for the others.
export function serverPathText(server: { target: string; path: string }): string {
  const kind = targetKind(server.target);
  if (kind !== "webdav" && kind !== "s3" && kind !== "ftp") return server.path;
  const root = rootLocation(server.target);
  const rest = server.path.startsWith(root) ? server.path.slice(root.length) : server.path;
  return rest === "" ? "/" : rest;
}

export function serverTitle(server: ServerEntry): string {
  return [
    `${server.name} · ${STATUS_LABELS[server.status]}`,
    targetDescription(server.target, server.name),
    serverPathText(server),
  ].join("\n");
}

export function serverAccessibleName(server: ServerEntry): string {
  return `Open ${server.name}, ${STATUS_LABELS[server.status].toLowerCase()}`;
}

// Hover title of a bookmark: its path, the server's state for bookmarks on servers, and the hint.
export function bookmarkTitle(path: string, servers: readonly ServerEntry[]): string {
  const lines = [path];
  const target = targetOf(path);
  const server = target === null ? undefined : servers.find((s) => s.target === target);
  if (server) {
    if (server.status === "lost") lines.push(`Connection to ${server.name} lost`);
    else if (server.connected) {
      lines.push(
        targetKind(server.target) === "ssh"
          ? `On ${server.name}, over SSH`
          : `On ${server.name} (${targetDescription(server.target, server.name)})`,
      );
    }
  }
  lines.push("Drag to reorder · Right-click for options");
  return lines.join("\n");
}

// ---- the active entry --------------------------------------------------------------------------

interface KeyedPath {
  key: string;
  path: string;
}

interface ActiveEntry {
  key: string;
  // The entry's path is the active path itself.
  current: boolean;
}

// All entries keyed: bookmarks "place:" + path, the computer "computer", roots "root:" + path, servers
// "server:" + target with the server's root location as path.
export function keyedEntries(
  shown: readonly Bookmark[],
  computer: string | null,
  roots: readonly { path: string }[],
  servers: readonly { target: string }[],
): KeyedPath[] {
  return [
    ...shown.map((b) => ({ key: `place:${b.path}`, path: b.path })),
    ...(computer ? [{ key: "computer", path: computer }] : []),
    ...roots.map((r) => ({ key: `root:${r.path}`, path: r.path })),
    ...servers.map((s) => ({ key: `server:${s.target}`, path: rootLocation(s.target) })),
  ];
}

export function activeEntry(entries: readonly KeyedPath[], activePath: string | null): ActiveEntry | null {
  if (!activePath) return null;
  let best: KeyedPath | null = null;
  for (const e of entries) if (isPrefix(e.path, activePath) && (!best || e.path.length > best.path.length)) best = e;
  if (best) return { key: best.key, current: best.path === activePath };
  if (activePath.startsWith("network://")) return { key: "network", current: activePath === NETWORK_PATH };
  const target = targetOf(activePath);
  return target !== null ? { key: `server:${target}`, current: false } : null;
}

// ---- resizers ----------------------------------------------------------------------------------

export const DEFAULT_WIDTH = 232;
export const MIN_WIDTH = 160;
export const MAX_WIDTH = 420;
export const DEFAULT_PLACES_HEIGHT = 360;
const MIN_PLACES_HEIGHT = 80;
const ASSUMED_SIDEBAR_HEIGHT = 600;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function clampWidth(width: number): number {
  return Math.round(clamp(width, MIN_WIDTH, MAX_WIDTH));
}

export function clampPlacesHeight(height: number, sidebarHeight: number | null): number {
  const total = sidebarHeight && sidebarHeight > 0 ? sidebarHeight : ASSUMED_SIDEBAR_HEIGHT;
  return Math.round(Math.max(MIN_PLACES_HEIGHT, Math.min(height, total - 160)));
}

interface ResizeKey {
  key: string;
  shift: boolean;
}

// The width after a key on the width resizer; null for keys it does not take.
export function widthKey(width: number, k: ResizeKey): number | null {
  const step = k.shift ? 40 : 10;
  if (k.key === "ArrowLeft") return clampWidth(width - step);
  if (k.key === "ArrowRight") return clampWidth(width + step);
  if (k.key === "Home" || k.key === "Enter") return DEFAULT_WIDTH;
  return null;
}

// The places height after a key on the divider; null for keys it does not take.
export function heightKey(height: number, k: ResizeKey, sidebarHeight: number | null): number | null {
  const step = k.shift ? 40 : 10;
  if (k.key === "ArrowUp") return clampPlacesHeight(height - step, sidebarHeight);
  if (k.key === "ArrowDown") return clampPlacesHeight(height + step, sidebarHeight);
  if (k.key === "Home" || k.key === "Enter") return DEFAULT_PLACES_HEIGHT;
  return null;
}

// ---- keys among rows ---------------------------------------------------------------------------

interface RowKey {
  key: string;
  alt: boolean;
  ctrl: boolean;
  meta: boolean;
  composing: boolean;
}

const PAGE_ROWS = 8;

// The index of the row to focus after a key, or null when the key is not for the rows.
export function rowMove(count: number, at: number, k: RowKey): number | null {
  if (count === 0 || k.alt || k.ctrl || k.meta || k.composing) return null;
  const last = count - 1;
  switch (k.key) {
    case "ArrowDown":
      return Math.min(last, at + 1);
    case "ArrowUp":
      return Math.max(0, at < 0 ? 0 : at - 1);
    case "Home":
      return 0;
    case "End":
      return last;
    case "PageDown":
      return Math.min(last, at + PAGE_ROWS);
    case "PageUp":
      return Math.max(0, at - PAGE_ROWS);
    default:
      return null;
  }
}

// The collapsed preference after a section's header was pressed.
export function toggleSection(collapsed: readonly string[], id: SectionId): string[] {
  return collapsed.includes(id) ? collapsed.filter((c) => c !== id) : [...collapsed, id];
}

// A server's colours: the filled shade as background, the light text shade, and the ink on the fill.
export function serverColours(color: string): { fill: string; text: string; ink: string } {
  return {
    fill: `var(--mantine-color-${color}-filled)`,
    text: `var(--mantine-color-${color}-light-color)`,
    ink: color === "yellow" || color === "lime" ? "#1f2a23" : "#ffffff",
  };
}
