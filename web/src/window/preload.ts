// The dialogs' code is fetched ahead of their first use, once the window has shown its first listing:
// the first paint never waits for it.
import type { AppState } from "../state/types";
import { visibleTabs } from "../state/merge";

const IDLE_TIMEOUT_MS = 3000;
export const NO_IDLE_DELAY_MS = 1500;

// True when every visible tab shows its listing (none needs one or is loading).
export function listingsShown(app: AppState, split: boolean): boolean {
  const tabs = visibleTabs(app, split);
  return tabs.length > 0 && tabs.every((tab) => !tab.needs_listing && !tab.loading);
}

type IdleWindow = { requestIdleCallback?(run: () => void, options: { timeout: number }): number };

// Runs `load` when the page is next idle (at most 3 s from now), or after 1.5 s where the page reports
// no idle time.
export function whenIdle(load: () => void, w: IdleWindow = globalThis as IdleWindow): void {
  if (typeof w.requestIdleCallback === "function") w.requestIdleCallback(load, { timeout: IDLE_TIMEOUT_MS });
  else setTimeout(load, NO_IDLE_DELAY_MS);
}

// Once per page: the first state whose visible tabs show their listings schedules `load`.
export class DialogPreload {
  private done = false;

  constructor(private readonly load: () => void) {}

  seen(app: AppState, split: boolean): void {
    if (this.done || !listingsShown(app, split)) return;
    this.done = true;
    whenIdle(this.load);
  }
}
