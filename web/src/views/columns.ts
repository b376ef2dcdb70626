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

export interface SideColumn {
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

// Listings of side columns, page-wide. One load per folder at a time; a failure is kept only when
// nothing is cached for that folder yet, so an earlier listing survives a failed refresh.
export class ListingCache {
  private readonly entries = new Map<string, Listed>();
  private readonly loading = new Map<string, Promise<void>>();
  private readonly listeners = new Set<() => void>();
  private version = 0;

  constructor(private readonly list: (path: string) => Promise<FileMeta[]>) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getVersion = (): number => this.version;

  get(path: string): Listed | undefined {
    return this.entries.get(path);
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
    this.entries.set(path, value);
    this.version += 1;
    for (const l of this.listeners) l();
  }
}
