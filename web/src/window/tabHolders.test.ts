// A closed tab leaves nothing behind in the page: every holder keyed by tab id forgets it, and a tab
// brought back is listed afresh from the core.
import { describe, expect, it, vi } from "vitest";

import { VisibleEntries } from "../files/visible";
import { BackendStore } from "../listing/backend";
import { setTransport, shellTransport } from "../ipc/bridge";
import { defaultQuery } from "../search/model";
import { newSession, SearchSessions, START_DELAY } from "../search/sessions";
import { ListingAges } from "../servers/connections";
import { landed, setView, TabStateStore } from "../state/tabState";
import type { TabRef, TabState } from "../state/types";
import { FakeShell } from "../test/fakeShell";
import { file, pane, state, tab } from "../test/records";
import { HeldElements } from "./held";
import { forgetClosedTabs, type TabHolder } from "./tabHolders";

const listed = (id: string, path = "local:///home/u/big") =>
  tab(id, 4, { current_path: path, files: [file("/home/u/big/a.txt"), file("/home/u/big/b.png")] });

// Each holder, and how the window fills it for a tab.
const holders: [string, () => Promise<{ holder: TabHolder; fill(t: TabState): Promise<void> }>][] = [
  [
    "selections and ghost crumbs",
    async () => {
      const store = new TabStateStore();
      return {
        holder: store,
        fill: async (t) => {
          store.update((s) =>
            landed(s, tab(t.id, 1, { crumbs: [...t.crumbs, { name: "deep", path: `${t.current_path}/deep` }] }), t, undefined),
          );
          store.update((s) => setView(s, t.id, { selected: ["a.txt"], cursor: "a.txt" }));
        },
      };
    },
  ],
  [
    "filters, orders and caches of the shown entries",
    async () => {
      const visible = new VisibleEntries({
        showHidden: () => false,
        sortOf: () => ({ sortKey: "name", sortDesc: false, foldersFirst: true }),
        tags: () => new Map(),
        search: () => null,
        nextFrame: (run) => void run(),
      });
      return {
        holder: visible,
        fill: async (t) => {
          visible.setFilter(t, "a");
          visible.changeQuickFilter(t, { kind: "images", modified: "all" });
          visible.visible(t);
        },
      };
    },
  ],
  [
    "tab records the top bars were drawn with",
    async () => {
      const held = new HeldElements();
      return { holder: held, fill: async (t) => void held.tab(t) };
    },
  ],
  [
    "searches, also one waiting to start and one running",
    async () => {
      let n = 0;
      const sessions = new SearchSessions({
        searchStream: () => new Promise(() => undefined),
        stopSearch: async () => undefined,
        cancelOperation: async () => undefined,
        opId: () => `op-${++n}`,
      });
      const start = (t: TabState) =>
        sessions.start({
          paneId: "left",
          tabId: t.id,
          location: t.current_path,
          search: { ...newSession("names", { ...defaultQuery(), text: "a" }, "a"), busy: true },
          hostTools: true,
          fresh: false,
        });
      return {
        holder: sessions,
        fill: async (t) => {
          vi.useFakeTimers();
          start(t);
          await vi.advanceTimersByTimeAsync(START_DELAY + 10);
          start(t);
          vi.useRealTimers();
        },
      };
    },
  ],
  [
    "ages of server listings",
    async () => {
      const ages = new ListingAges();
      const tabs: TabState[] = [];
      return {
        holder: ages,
        fill: async (t) => {
          tabs.push({ ...t, current_path: "ssh://web/srv" });
          ages.update(tabs, () => true, 1000);
        },
      };
    },
  ],
];

describe("a closed tab leaves nothing in the page", () => {
  it.each(holders)("%s", async (_name, make) => {
    const { holder, fill } = await make();
    await fill(listed("tab-1"));
    await fill(listed("tab-2"));
    expect([holder.holds("tab-1"), holder.holds("tab-2")]).toEqual([true, true]);
    forgetClosedTabs([holder], new Set(["tab-1", "tab-3"]));
    expect([holder.holds("tab-1"), holder.holds("tab-2")]).toEqual([true, false]);
  });

  it("a reopened tab named by reference is asked for whole and shows the listing the core gives now", async () => {
    const shell = new FakeShell();
    setTransport(shell);
    try {
      const store = new BackendStore({ twoPanes: () => false, terminals: () => ({}), onError: () => undefined });
      const home = tab("tab-1", 2, { current_path: "local:///home/u" });
      store.setApp(state(5, pane("left", 5, [home, listed("tab-2")], "tab-2"), pane("right", 5, [tab("tab-3", 2)])));
      // Closed: the pane answer names the remaining tab by reference.
      store.replacePane({
        id: "left",
        revision: 6,
        tabs: [{ id: "tab-1", revision: 2, listing: "held" }],
        active_tab_id: "tab-1",
      });
      expect(store.app!.left_pane.tabs.map((t) => t.id)).toEqual(["tab-1"]);
      // Brought back under the same id, at the revision it had: the page holds nothing of it any more.
      const fresh = tab("tab-2", 4, { current_path: "local:///home/u/big", files: [file("/home/u/big/c.txt")] });
      shell.on("tab_listing", async (args) => (args.tabId === "tab-2" ? fresh : Promise.reject(new Error("no tab"))));
      const ref: TabRef = { id: "tab-2", revision: 4, listing: "held" };
      store.replacePane({
        id: "left",
        revision: 7,
        tabs: [{ id: "tab-1", revision: 2, listing: "held" }, ref],
        active_tab_id: "tab-2",
      });
      await vi.waitFor(() => expect(store.app!.left_pane.tabs[1].files.map((f) => f.name)).toEqual(["c.txt"]));
      expect(shell.calls.filter((c) => c.command === "tab_listing").map((c) => c.args.tabId)).toEqual(["tab-2"]);
    } finally {
      setTransport(shellTransport);
    }
  });
});
