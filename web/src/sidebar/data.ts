// The sidebar's data as the `sidebar` command answers it (places, volumes, devices, `can_unmount`), read
// defensively from the app state's untyped copy, and the small path helpers every sidebar module shares.
import type { Device, DeviceRoot } from "../servers/connections";
import { COMPUTER_PATH, NETWORK_PATH } from "../servers/targets";

import type { Place, Volume } from "../ipc/commands.gen";

export type { Place, Volume };

export interface SidebarData {
  places: Place[];
  volumes: Volume[];
  devices: Device[];
  can_unmount: boolean;
  can_restore_trash: boolean;
}

const EMPTY_SIDEBAR: SidebarData = Object.freeze({
  places: [],
  volumes: [],
  devices: [],
  can_unmount: false,
  can_restore_trash: false,
}) as SidebarData;

export { COMPUTER_PATH, NETWORK_PATH };
export const VIRTUAL_PATHS: readonly string[] = [NETWORK_PATH, COMPUTER_PATH];

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);
const record = (v: unknown): Record<string, unknown> | null =>
  v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function readPlace(v: unknown): Place | null {
  const o = record(v);
  if (!o || text(o.path) === "") return null;
  return { kind: text(o.kind), name: text(o.name), path: text(o.path) };
}

function readVolume(v: unknown): Volume | null {
  const o = record(v);
  if (!o || text(o.path) === "") return null;
  return {
    name: text(o.name),
    path: text(o.path),
    device: text(o.device),
    file_system: text(o.file_system),
    total: count(o.total),
    free: count(o.free),
    removable: o.removable === true,
    kind: text(o.kind),
  };
}

function readDevice(v: unknown): Device | null {
  const o = record(v);
  if (!o) return null;
  return {
    kind: text(o.kind),
    id: text(o.id),
    name: text(o.name),
    connected: o.connected === true,
    roots: list(o.roots)
      .map(readPlace)
      .filter((p): p is DeviceRoot => p !== null),
  };
}

// The sidebar data from the app state's copy of the `sidebar` answer; empty lists for anything missing.
export function readSidebarData(value: unknown): SidebarData {
  const o = record(value);
  if (!o) return EMPTY_SIDEBAR;
  return {
    places: list(o.places)
      .map(readPlace)
      .filter((p): p is Place => p !== null),
    volumes: list(o.volumes)
      .map(readVolume)
      .filter((p): p is Volume => p !== null),
    devices: list(o.devices)
      .map(readDevice)
      .filter((d): d is Device => d !== null),
    can_unmount: o.can_unmount === true,
    can_restore_trash: o.can_restore_trash === true,
  };
}

// A prefix matches when it is the path itself, or is followed by "/" or "\" in it, or ends with a slash.
export function isPrefix(prefix: string, path: string): boolean {
  if (prefix === "") return false;
  if (prefix === path) return true;
  if (!path.startsWith(prefix)) return false;
  if (prefix.endsWith("/") || prefix.endsWith("\\")) return true;
  const next = path[prefix.length];
  return next === "/" || next === "\\";
}

// The local device of the sidebar data, if any.
export function localDevice(data: SidebarData): Device | null {
  return data.devices.find((d) => d.kind === "local") ?? null;
}

// The last name of a location ("/" for a root).
export function baseName(location: string): string {
  const rest = location.replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\//, "");
  const trimmed = rest.replace(/\/+$/, "");
  if (trimmed === "") return "/";
  const slash = trimmed.lastIndexOf("/");
  return slash < 0 ? trimmed : trimmed.slice(slash + 1);
}
