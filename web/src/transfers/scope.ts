// What the window's transfer flows share: the tabs the panes show, a location as the user reads it, the
// context the actions' enablement is judged in, and the host the review runs through.
import { reportError } from "../failures";
import { inTrash, trashName, trashPlace } from "../fileops/labels";
import type { ShownEntry } from "../files/visible";
import * as core from "../ipc/commands.gen";
import type { PaneId, TabState } from "../ipc/commands.gen";
import { opId } from "../ipc/invoke";
import { longLocationLabel, readServersPreference } from "../servers/targets";
import { allTabs, otherSide, paneKey, shownTab } from "../state/merge";
import type { Outcome } from "../state/outcome";
import { setView } from "../state/tabState";
import type { AppState } from "../state/types";
import type { TransferContext } from "./actions";
import type { ReviewHost, Selection } from "./review";
import type { WindowTransfersDeps } from "./window";

export interface TransferScope {
  deps: WindowTransfersDeps;
  app(): AppState | null;
  // The tab a pane shows, and a tab by its id.
  shown(side: PaneId): TabState | undefined;
  tabById(id: string): TabState | undefined;
  display(location: string): string;
  context(side: PaneId, target?: ShownEntry | null): TransferContext | null;
  // Selects the named entries of a tab, the cursor on the first.
  select(tabId: string, names: readonly string[]): void;
  host: ReviewHost;
}

// The key an entry is named by in the calls (a search hit's reference, else its name).
export const keyOf = (e: ShownEntry) => e.reference ?? e.name;

export function transferScope(deps: WindowTransfersDeps): TransferScope {
  const { store, tabs, visible, transfers } = deps;
  const app = () => store.app;
  const shown = (side: PaneId): TabState | undefined => (app() ? shownTab(app()![paneKey(side)]) : undefined);
  const tabById = (id: string): TabState | undefined => (app() ? allTabs(app()!).find((t) => t.id === id) : undefined);
  const place = () => trashPlace(store.getSnapshot().side, deps.prefs().sidebarPlaces);
  const display = (location: string) => longLocationLabel(location, readServersPreference(deps.prefs().servers).saved);

  const selectedOf = (tab: TabState): ShownEntry[] => {
    const chosen = tabs.view(tab.id).selected;
    if (chosen.length === 0) return [];
    // Only the chosen entries are indexed: this runs whenever a pane is drawn.
    const wanted = new Set(chosen);
    const byKey = new Map<string, ShownEntry>();
    for (const e of visible.visible(tab)) {
      const k = keyOf(e);
      if (wanted.has(k)) byKey.set(k, e);
    }
    return chosen.map((k) => byKey.get(k)).filter((e): e is ShownEntry => e !== undefined);
  };

  const context = (side: PaneId, target: ShownEntry | null = null): TransferContext | null => {
    const tab = shown(side);
    if (!tab) return null;
    const trash = place();
    const destination = deps.prefs().split ? (shown(otherSide(side)) ?? null) : null;
    return {
      tab,
      selected: selectedOf(tab),
      target,
      targetCapabilities: null,
      inTrash: inTrash(tab.current_path, trash),
      trashName: trashName(trash),
      split: deps.prefs().split,
      destination,
      destinationInTrash: destination ? inTrash(destination.current_path, trash) : false,
    };
  };

  const select = (tabId: string, names: readonly string[]) =>
    tabs.update((s) => setView(s, tabId, { selected: [...names], cursor: names[0] ?? null }));

  const host: ReviewHost = {
    capabilities: (path) => core.locationCapabilities({ path }),
    askNames: (request) => transfers.askNames(request),
    askStreams: (request) => transfers.askStreams(request),
    opId,
    apply: (outcome: Outcome, selection: Selection | undefined) =>
      deps.renames.flow.applyOutcome(outcome, selection?.tabId ?? null, selection?.path ?? null),
    reportError,
    display,
  };

  return { deps, app, shown, tabById, display, context, select, host };
}
