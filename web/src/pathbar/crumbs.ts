// The crumbs of the path bar: where they start (the home folder, the trash or a drive), what each one is called
// and drawn with, how long names are cut, and which crumbs remain after a number of folding steps.
// Pure functions; the component measures and counts the steps.
import type { VolumeKind } from "../files/kinds";
import { trashPlace, type TrashPlace } from "../fileops/labels";
import { COMPUTER_PATH, NETWORK_PATH, parseLocation, targetOf } from "../servers/targets";
import type { Crumb } from "../state/types";
import { localLocation } from "../ipc/location";

interface Drive {
  path: string;
  name: string;
  kind: VolumeKind;
}

export interface Places {
  // The home folder for the tab's location (a server's home on a server), or null.
  home: string | null;
  // The local trash folder with its name: a folder of its own to the user, not the hidden folders that
  // hold it.
  trash?: TrashPlace | null;
  drives: Drive[];
}

const VOLUME_KINDS = new Set<string>(["system", "fixed", "removable", "optical", "network"]);

interface SideRoot {
  kind?: unknown;
  name?: unknown;
  path?: unknown;
}
interface SideDevice {
  kind?: unknown;
  id?: unknown;
  connected?: unknown;
  roots?: unknown;
}

const str = (v: unknown): string | null => (typeof v === "string" ? v : null);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

// The home folder and the drives for a location, read from the sidebar data (`sidebar` command):
// on a server the root of kind "home" of that server's connected device, else the local place of kind
// "home"; the drives are the local devices' roots of kind "volume", with their volume's kind. The trash
// is named as the sidebar names it (`sidebarPlaces`).
export function placesFor(side: unknown, location: string, sidebarPlaces?: unknown): Places {
  const data = (side && typeof side === "object" ? side : {}) as Record<string, unknown>;
  const devices = list(data.devices) as SideDevice[];
  const target = targetOf(location);
  let home: string | null = null;
  if (target !== null) {
    const device = devices.find((d) => d && d.kind !== "local" && d.id === target && d.connected === true);
    const root = list(device?.roots).find((r) => (r as SideRoot)?.kind === "home") as SideRoot | undefined;
    home = str(root?.path);
  } else {
    const place = list(data.places).find((p) => (p as SideRoot)?.kind === "home") as SideRoot | undefined;
    home = str(place?.path);
  }
  const volumes = list(data.volumes) as SideRoot[];
  const drives: Drive[] = [];
  for (const device of devices) {
    if (!device || device.kind !== "local") continue;
    for (const r of list(device.roots) as SideRoot[]) {
      const path = str(r?.path);
      if (r?.kind !== "volume" || path === null) continue;
      const kind = str(volumes.find((v) => v?.path === path)?.kind);
      drives.push({ path, name: str(r.name) ?? path, kind: kind && VOLUME_KINDS.has(kind) ? (kind as VolumeKind) : "fixed" });
    }
  }
  return { home, trash: target === null ? trashPlace(side, sidebarPlaces) : null, drives };
}

const DRIVE_LETTER = /^(?:local:\/\/)?\/?[A-Za-z]:(?:[\\/]|$)/;

function sameDrive(crumbPath: string, drivePath: string): boolean {
  if (crumbPath === drivePath) return true;
  return DRIVE_LETTER.test(crumbPath) && DRIVE_LETTER.test(drivePath) && crumbPath.toLowerCase() === drivePath.toLowerCase();
}

interface Start {
  index: number;
  drive: Drive | null;
}

// The crumb the bar starts at: the deepest crumb that is the home folder, the trash or a drive root, else
// the first.
export function startOf(crumbs: readonly Crumb[], places: Places): Start {
  for (let i = crumbs.length - 1; i >= 0; i -= 1) {
    const c = crumbs[i];
    if (places.home !== null && c.path === places.home) return { index: i, drive: null };
    if (places.trash && c.path === places.trash.path) return { index: i, drive: null };
    const drive = places.drives.find((d) => sameDrive(c.path, d.path));
    if (drive) return { index: i, drive };
  }
  return { index: 0, drive: null };
}

export type CrumbIcon = VolumeKind | "computer" | "network" | "home" | "trash" | "device" | "folder";

export interface ShownCrumb {
  name: string;
  path: string;
  // The text drawn on the crumb and the full label for titles.
  label: string;
  // A title of its own ("File System" for a server's root shown as "/").
  title: string | null;
  icon: CrumbIcon | null;
  drive: boolean;
  current: boolean;
  ghost: boolean;
}

function isServerRoot(path: string): boolean {
  const p = parseLocation(path);
  return p.kind === "server" && (p.path === "/" || p.path === "");
}

// The crumbs from the start followed by the ghosts, with their labels and icons.
export function shownCrumbs(crumbs: readonly Crumb[], ghosts: readonly Crumb[], places: Places): ShownCrumb[] {
  const start = startOf(crumbs, places);
  const real = crumbs.slice(start.index);
  const last = real.length - 1;
  const describe = (c: Crumb, i: number, ghost: boolean): ShownCrumb => {
    const drive = i === 0 && start.drive !== null;
    const home = places.home !== null && c.path === places.home;
    const trash = !home && !!places.trash && c.path === places.trash.path;
    const serverRoot = isServerRoot(c.path);
    let label = c.name;
    let title: string | null = null;
    if (drive) label = start.drive!.name;
    else if (home) label = "Home";
    else if (trash) label = places.trash!.name;
    else if (serverRoot) {
      label = "/";
      title = "File System";
    } else if (c.path === localLocation("/") && i === 0) label = "File System";
    const current = !ghost && i === last;
    let icon: CrumbIcon | null = null;
    if (drive) icon = start.drive!.kind;
    else if (c.path === COMPUTER_PATH) icon = "computer";
    else if (c.path === NETWORK_PATH) icon = "network";
    else if (home) icon = "home";
    else if (trash) icon = "trash";
    else if (c.path === localLocation("/")) icon = "device";
    else if (current) icon = "folder";
    return { name: c.name, path: c.path, label, title, icon, drive, current, ghost };
  };
  return [...real.map((c, i) => describe(c, i, false)), ...ghosts.map((c, i) => describe(c, real.length + i, true))];
}

// ---- folding -------------------------------------------------------------------------------------

// The number of folding steps for `real` crumbs (from the start, the last is current) and `ghosts`.
export function foldSteps(real: number, ghosts: number): number {
  const x = Math.max(0, real - 1);
  const k = Math.max(0, x - 2);
  return ghosts + k + (x >= 2 ? 2 : 1);
}

type LayoutItem = { kind: "crumb"; index: number } | { kind: "folded"; indices: number[] };

interface CrumbLayout {
  items: LayoutItem[];
  squeeze: boolean;
}

// The crumbs drawn after `step` folding steps. Indices count the shown crumbs (real ones, then ghosts).
// Steps drop the ghosts from the end, then fold the middle crumbs from the second on, then squeeze, then
// (with at least three real crumbs) fold the current crumb's parent too.
export function layoutCrumbs(real: number, ghosts: number, step: number): CrumbLayout {
  const s = Math.max(0, Math.min(step, foldSteps(real, ghosts)));
  const x = real - 1;
  const k = Math.max(0, x - 2);
  const keptGhosts = ghosts - Math.min(s, ghosts);
  let folded = Math.max(0, Math.min(s - ghosts, k));
  const squeeze = s >= ghosts + k + 1;
  if (x >= 2 && s >= ghosts + k + 2) folded = x - 1;
  const items: LayoutItem[] = [];
  for (let i = 0; i < real; i += 1) {
    if (i >= 1 && i <= folded) {
      if (i === 1) items.push({ kind: "folded", indices: Array.from({ length: folded }, (_, j) => j + 1) });
      continue;
    }
    items.push({ kind: "crumb", index: i });
  }
  for (let g = 0; g < keptGhosts; g += 1) items.push({ kind: "crumb", index: real + g });
  return { items, squeeze };
}

// The first folding step whose crumbs fit, found from the unfolded crumbs in one measurement: `widths`
// holds the room each shown crumb takes with its separator (index for index), `foldedWidth` the room of
// the button that holds the folded crumbs with its separator, `overflow` how far the unfolded crumbs
// overflow. The squeezing step when folding alone does not make them fit.
export function fitFoldStep(
  real: number,
  ghosts: number,
  widths: readonly number[],
  foldedWidth: number,
  overflow: number,
): number {
  const k = Math.max(0, real - 3);
  let saved = 0;
  for (let s = 1; s <= ghosts + k; s += 1) {
    if (s <= ghosts) saved += widths[real + ghosts - s];
    else {
      const i = s - ghosts;
      saved += widths[i] - (i === 1 ? foldedWidth : 0);
    }
    if (saved >= overflow - 1) return s;
  }
  return Math.min(ghosts + k + 1, foldSteps(real, ghosts));
}

// ---- long names ----------------------------------------------------------------------------------

const LONG_NAME = 24;
const KEPT_END = 8;

function characters(text: string): string[] {
  const Segmenter = (
    Intl as unknown as { Segmenter?: new (l?: string, o?: object) => { segment(t: string): Iterable<{ segment: string }> } }
  ).Segmenter;
  if (Segmenter) return Array.from(new Segmenter(undefined, { granularity: "grapheme" }).segment(text), (s) => s.segment);
  return Array.from(text);
}

// A name longer than 24 characters is drawn as a head (cut with an ellipsis when space is short) and
// its last 8 characters, which always show. Null for shorter names.
export function splitName(name: string): { head: string; tail: string } | null {
  const chars = characters(name);
  if (chars.length <= LONG_NAME) return null;
  return { head: chars.slice(0, -KEPT_END).join(""), tail: chars.slice(-KEPT_END).join("") };
}

// ---- menu owners ---------------------------------------------------------------------------------

export const childrenOwner = (tabId: string, location: string) => `children:${tabId}:${location}`;
export const foldedOwner = (tabId: string) => `folded:${tabId}`;
export const locationOwner = (pane: string) => `server-location:${pane}`;
