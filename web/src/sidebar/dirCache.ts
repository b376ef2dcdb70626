// The folder listings of the Folders tree: children of folders by `list_dirs`, cached per path and
// loaded once per path at a time (a request for a path being loaded waits for that load; a reload asked
// for meanwhile runs once after it). A failed load shows no children.
import * as core from "../ipc/commands.gen";
import type { FileMeta } from "../state/types";
import { nodeOf, type TreeNode } from "./tree";

type DirLoader = (path: string) => Promise<FileMeta[]>;

const listDirs: DirLoader = (path) => core.listDirs({ path });

export class DirCache {
  private readonly loaded = new Map<string, TreeNode[]>();
  private readonly running = new Map<string, Promise<void>>();
  private readonly again = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private version = 0;
  private closed = false;

  constructor(private readonly loader: DirLoader = listDirs) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getVersion = (): number => this.version;

  children(path: string): TreeNode[] | null {
    return this.loaded.get(path) ?? null;
  }

  has(path: string): boolean {
    return this.loaded.has(path);
  }

  isLoading(path: string): boolean {
    return this.running.has(path);
  }

  // Loads a folder that is neither cached nor being loaded.
  ensure(path: string): void {
    if (!this.loaded.has(path) && !this.running.has(path)) void this.load(path);
  }

  // Loads a folder again (or for the first time).
  load(path: string): Promise<void> {
    const held = this.running.get(path);
    if (held) {
      this.again.add(path);
      return held;
    }
    const run = (async () => {
      do {
        this.again.delete(path);
        let nodes: TreeNode[];
        try {
          nodes = (await this.loader(path)).filter((e) => e.is_dir).map(nodeOf);
        } catch {
          nodes = [];
        }
        if (this.closed) return;
        this.loaded.set(path, nodes);
        this.changed();
      } while (this.again.has(path) && !this.closed);
    })().finally(() => this.running.delete(path));
    this.running.set(path, run);
    return run;
  }

  // Loads again those of the folders that are cached.
  reloadCached(paths: Iterable<string>): void {
    for (const p of paths) if (this.loaded.has(p)) void this.load(p);
  }

  // The sidebar was hidden: answers still in flight are dropped.
  close(): void {
    this.closed = true;
    this.listeners.clear();
  }

  private changed(): void {
    this.version += 1;
    for (const fn of [...this.listeners]) fn();
  }
}
