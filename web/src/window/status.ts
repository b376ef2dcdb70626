// The status bar's text and the window title.
import { formatCount, formatNumber, formatSize } from "../format/format";
import { shortcutLabel, type Bindings } from "../prefs";
import type { WorkspaceOverview } from "../prefs";
import { ageText, defaultLabel, targetOf } from "../servers/targets";
import type { FileMeta } from "../state/types";

interface StatusInput {
  // The visible entries, and the tab's whole listing (for the hidden count).
  visible: readonly FileMeta[];
  files: readonly FileMeta[];
  selected: readonly string[];
  showHidden: boolean;
  // A search of the core is shown instead of the listing.
  coreSearch: boolean;
  searchActive: boolean;
  // The entry key of a visible entry (its name, or a search hit's reference).
  keyOf?: (entry: FileMeta) => string;
}

// The hidden entries of a listing, counted once per listing: a pane draws its status at every frame
// while a listing streams in, and the listing is a new list only when entries come or go.
const hiddenCounts = new WeakMap<readonly FileMeta[], number>();

function hiddenCount(files: readonly FileMeta[]): number {
  let n = hiddenCounts.get(files);
  if (n === undefined) {
    n = 0;
    for (const e of files) if (e.hidden) n += 1;
    hiddenCounts.set(files, n);
  }
  return n;
}

export function statusText(input: StatusInput): string {
  const keyOf = input.keyOf ?? ((e: FileMeta) => e.name);
  if (input.coreSearch) {
    return input.selected.length === 0 ? "" : `${formatCount(input.selected.length, "result")} selected`;
  }
  if (input.selected.length > 0) {
    const chosen = new Set(input.selected);
    const entries = input.visible.filter((e) => chosen.has(keyOf(e)));
    if (entries.length === 1) {
      const e = entries[0];
      let text = `\u201c${e.name}\u201d selected`;
      if (e.is_dir) {
        if (e.child_count !== null && e.child_count !== undefined) text += ` (containing ${formatCount(e.child_count, "item")})`;
      } else {
        text += ` (${formatSize(e.size)})`;
      }
      return text;
    }
    if (entries.length > 1) {
      const folders = entries.filter((e) => e.is_dir);
      const others = entries.filter((e) => !e.is_dir);
      const parts: string[] = [];
      if (folders.length > 0) parts.push(`${formatCount(folders.length, "folder")} selected`);
      if (others.length > 0) {
        const total = others.reduce((s, e) => s + (Number.isFinite(e.size) ? e.size : 0), 0);
        parts.push(`${formatCount(others.length, "other item")} selected (${formatSize(total)})`);
      }
      return parts.join(", ");
    }
  }
  let text = formatCount(input.visible.length, "item");
  if (!input.showHidden && !input.searchActive) {
    const hidden = hiddenCount(input.files);
    if (hidden > 0) text += ` (${formatNumber(hidden)} hidden)`;
  }
  return text;
}

// "<title> — <server label> — <workspace> — Tovrel".
export function windowTitle(title: string, serverLabel: string | null, workspace: string | null): string {
  return [title, serverLabel, workspace, "Tovrel"].filter((p): p is string => !!p).join(" \u2014 ");
}

// The window title for the active tab's title and location: the default label of the server it shows,
// and the active workspace's name when there is more than one workspace.
export function activeTitle(title: string, location: string, overview: WorkspaceOverview | null | undefined): string {
  const target = targetOf(location);
  const active =
    overview && overview.workspaces.length > 1 ? overview.workspaces.find((w) => w.id === overview.active) : undefined;
  return windowTitle(title, target === null ? null : defaultLabel(target), active?.name ?? null);
}

// The status bar's words for a server that is not connected: "Offline", with the listing's age when known.
export function offlineText(loadedAt: number | null, now: number): string {
  return loadedAt === null ? "Offline" : `Offline, ${ageText(now - loadedAt)}`;
}

// "Show bottom panel · Terminal Ctrl+J, Info Ctrl+I" (the keys that are bound).
export function panelToggleTitle(shown: boolean, bindings: Bindings): string {
  const keys = (
    [
      ["Terminal", "terminalPanel"],
      ["Info", "infoPanel"],
    ] as const
  )
    .map(([word, action]) => [word, shortcutLabel(bindings, action).split(" / ")[0]] as const)
    .filter(([, key]) => key !== "")
    .map(([word, key]) => `${word} ${key}`);
  return `${shown ? "Hide" : "Show"} bottom panel${keys.length > 0 ? ` \u00b7 ${keys.join(", ")}` : ""}`;
}
