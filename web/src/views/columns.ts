// The column view's rules: which folders get a column, the column width, when the row of columns
// scrolls sideways, and the page-wide cache of side columns' listings.
import type { Crumb, FileMeta } from "../state/types";

export const MILLER_DEFAULT = 240;
export const MILLER_MIN = 160;
export const MILLER_MAX = 480;
export const SETTLE_MS = 140;
export const SIDE_MARGIN_ROWS = 6;

export function millerWidth(value: unknown): number {
  const v = typeof value === "number" && Number.isFinite(value) ? value : MILLER_DEFAULT;
  return Math.round(Math.min(MILLER_MAX, Math.max(MILLER_MIN, v)));
}

interface SideColumn {
  // The folder the column lists, and the entry of it that leads on (the next crumb).
  path: string;
  name: string;
  trail: string;
}

// The columns start at the crumb equal to the column root, else at the first crumb; every crumb before
// the current folder gets a side column.
export function chain(crumbs: readonly Crumb[], root: string | null): SideColumn[] {
  let start = root === null ? -1 : crumbs.findIndex((c) => c.path === root);
  if (start < 0) start = 0;
  const out: SideColumn[] = [];
  for (let i = start; i < crumbs.length - 1; i++)
    out.push({ path: crumbs[i].path, name: crumbs[i].name, trail: crumbs[i + 1].path });
  return out;
}

// The sideways scroll that brings the next column into view without pushing the current one out at
// the left: the smaller of the current column's distance from the left edge and the overhang of the
// last column at the right.
export function sidewaysScroll(
  container: { left: number; right: number },
  current: { left: number },
  last: { right: number },
): number {
  const toCurrent = current.left - container.left;
  const overhang = last.right - container.right;
  return Math.max(0, Math.min(toCurrent, overhang));
}

// A resizer key: ArrowLeft/ArrowRight by 10 (40 with Shift), Home and Enter back to 240.
export function millerKey(width: number, key: string, shift: boolean): number | null {
  const step = shift ? 40 : 10;
  if (key === "ArrowLeft") return millerWidth(width - step);
  if (key === "ArrowRight") return millerWidth(width + step);
  if (key === "Home" || key === "Enter") return MILLER_DEFAULT;
  return null;
}

// Paths compare exactly, and without regard to case for drive-letter paths.
export function samePath(a: string, b: string): boolean {
  if (a === b) return true;
  const drive = /^(local:\/\/)?\/?[A-Za-z]:[\\/]/;
  return drive.test(a) && drive.test(b) && a.toLowerCase() === b.toLowerCase();
}

export type Listed = FileMeta[] | { failed: true };

// Listings that no column shows are kept for a quick return, the most recently used up to this many
// folders and entries in all; the others are let go.
export const KEPT_FOLDERS = 16;
export const KEPT_ENTRIES = 20_000;

// Listings of side columns, page-wide. One load per folder at a time; a failure is kept only when
// nothing is cached for that folder yet, so an earlier listing survives a failed refresh. A listing is
// kept while a column holds its folder, and afterwards only within KEPT_FOLDERS and KEPT_ENTRIES.
export class ListingCache {
  // In order of use, the least recently used first.
  private readonly entries = new Map<string, Listed>();
  private readonly loading = new Map<string, Promise<void>>();
  private readonly listeners = new Set<() => void>();
  private readonly holds = new Map<string, number>();
  private trimming: ReturnType<typeof setTimeout> | null = null;
  private version = 0;

  constructor(private readonly list: (path: string) => Promise<FileMeta[]>) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getVersion = (): number => this.version;

  get(path: string): Listed | undefined {
    const listed = this.entries.get(path);
    if (listed !== undefined) {
      this.entries.delete(path);
      this.entries.set(path, listed);
    }
    return listed;
  }

  // Keeps the listings of these folders while something shows them; the answer lets go of them. Letting
  // go trims the cache a moment later, so a column that holds the same folder again at once keeps it.
  hold(paths: readonly string[]): () => void {
    for (const p of paths) this.holds.set(p, (this.holds.get(p) ?? 0) + 1);
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      for (const p of paths) {
        const n = (this.holds.get(p) ?? 1) - 1;
        if (n > 0) this.holds.set(p, n);
        else this.holds.delete(p);
      }
      this.scheduleTrim();
    };
  }

  private scheduleTrim(): void {
    this.trimming ??= setTimeout(() => {
      this.trimming = null;
      this.trim();
    }, 0);
  }

  // Drops the least recently used listings nobody holds beyond KEPT_FOLDERS and KEPT_ENTRIES.
  private trim(): void {
    const free: [string, number][] = [];
    let entries = 0;
    for (const [path, listed] of this.entries) {
      if (this.holds.has(path)) continue;
      const n = Array.isArray(listed) ? listed.length : 0;
      free.push([path, n]);
      entries += n;
    }
    for (let i = 0; i < free.length && (free.length - i > KEPT_FOLDERS || entries > KEPT_ENTRIES); i++) {
      this.entries.delete(free[i][0]);
      entries -= free[i][1];
    }
  }

  has(path: string): boolean {
    return this.entries.has(path);
  }

  load(path: string): Promise<void> {
    const running = this.loading.get(path);
    if (running) return running;
    const run = this.list(path).then(
      (files) => this.set(path, files),
      () => {
        if (!this.entries.has(path)) this.set(path, { failed: true });
      },
    );
    const done = run.finally(() => this.loading.delete(path));
    this.loading.set(path, done);
    return done;
  }

  private set(path: string, value: Listed): void {
    this.entries.delete(path);
    this.entries.set(path, value);
    this.version += 1;
    for (const l of this.listeners) l();
    this.scheduleTrim();
  }
}
