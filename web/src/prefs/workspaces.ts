// Workspace names and switching between workspaces.
import { switchWorkspace } from "../ipc/commands";
import { checkObject } from "../ipc/checks";
import type { AppState } from "../state/types";
import { checkOverview, type PrefsStore, type Workspace } from "./store";

// The name itself when no name of the list has it (ignoring case), else the name, a blank and the first
// number from 2 upward that makes it unique.
export function uniqueName(name: string, taken: readonly string[]): string {
  const lower = new Set(taken.map((t) => t.toLocaleLowerCase()));
  if (!lower.has(name.toLocaleLowerCase())) return name;
  for (let n = 2; ; n += 1) {
    const candidate = `${name} ${n}`;
    if (!lower.has(candidate.toLocaleLowerCase())) return candidate;
  }
}

export interface SwitchReport {
  workspace: Workspace | null;
  // Switches back quietly; absent after a reset.
  undo?: () => Promise<boolean>;
}

export interface SwitchHooks {
  // Asks the user to confirm ending running shells; false when refused.
  confirmEndShells(): Promise<boolean>;
  // The terminal lists of the window's tabs, with scroll-back.
  terminals(): unknown;
  // Replaces the app state mirror as a whole.
  replaceState(state: AppState): void;
  report(report: SwitchReport): void;
  reportError(error: unknown): void;
  // Runs a change of the page inside one view transition (at once when there is none).
  transition?(change: () => void): void;
}

interface SwitchOptions {
  reset?: boolean;
  quiet?: boolean;
}

function viewTransition(change: () => void): void {
  const doc = (globalThis as { document?: { startViewTransition?: (fn: () => void) => unknown } }).document;
  if (doc?.startViewTransition) doc.startViewTransition(change);
  else change();
}

// One switch at a time; each switch re-checks the active workspace after its confirmation and flush.
export class WorkspaceSwitcher {
  private busy = false;
  private latest = 0;

  constructor(
    private readonly store: PrefsStore,
    private readonly hooks: SwitchHooks,
  ) {}

  get switching(): boolean {
    return this.busy;
  }

  async switchTo(id: string | null, options: SwitchOptions = {}): Promise<boolean> {
    const reset = options.reset ?? false;
    if (this.busy || !this.store.hasOverview) return false;
    const previous = this.store.activeId;
    if (id === previous && !reset) return true;
    this.busy = true;
    try {
      if (!(await this.hooks.confirmEndShells())) return false;
      await this.store.flushPrefs();
      if (this.store.activeId !== previous) return false;
      const answer = checkObject(await switchWorkspace(id, reset, this.hooks.terminals()));
      const overview = checkOverview(answer.overview);
      const state = checkObject(answer.state) as unknown as AppState;
      (this.hooks.transition ?? viewTransition)(() => {
        this.store.applyOverview(overview, true);
        this.hooks.replaceState(state);
      });
      const serial = ++this.latest;
      if (!options.quiet) {
        const workspace = overview.workspaces.find((w) => w.id === id) ?? null;
        const undo = reset
          ? undefined
          : async () => {
              if (serial !== this.latest || this.store.activeId !== id) return false;
              return this.switchTo(previous, { quiet: true });
            };
        this.hooks.report({ workspace, undo });
      }
      return true;
    } catch (error) {
      this.hooks.reportError(error);
      return false;
    } finally {
      this.busy = false;
    }
  }
}
