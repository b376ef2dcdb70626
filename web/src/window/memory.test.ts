// A closed tab or a folder left behind leaves nothing of its listing in the page's holders: the state
// mirror, the visible entries' orders and filters and the tabs' selections let go of every entry, so
// that the collector can take them back.
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { afterEach, describe, expect, it } from "vitest";

import { VisibleEntries, type VisibleContext } from "../files/visible";
import { setFrames } from "../listing/listing";
import { BackendStore } from "../listing/backend";
import type { ListingUpdate } from "../ipc/commands.gen";
import type { AppState, FileMeta, TabState } from "../state/types";
import { FakeShell } from "../test/fakeShell";
import { file, pane, state, tab } from "../test/records";
import { landed, prune, setView, TabStateStore } from "../state/tabState";

setFlagsFromString("--expose-gc");
const collect = runInNewContext("gc") as () => void;

const COUNT = 100_000;
const PER_UPDATE = 10_000;
const home = "local:///home/u";
const big = "local:///home/u/big";

let frames: (() => void)[] = [];
const frameApi = { request: (cb: () => void) => frames.push(cb), cancel: () => undefined };
afterEach(() => setFrames({ request: (cb) => setTimeout(cb, 0) as unknown as number, cancel: clearTimeout }));

function runFrames() {
  const now = frames;
  frames = [];
  now.forEach((f) => f());
}

const settle = () => new Promise((r) => setTimeout(r, 0));

// The window's holders of a tab's listing, wired as the window wires them.
function windowHolders() {
  const shell = new FakeShell();
  const store = new BackendStore({ twoPanes: () => false, terminals: () => ({}), onError: () => undefined }, frameApi);
  const tabs = new TabStateStore();
  const ctx: VisibleContext = {
    showHidden: () => false,
    sortOf: () => ({ sortKey: "name", sortDesc: false, foldersFirst: true }),
    tags: () => new Map(),
    search: () => null,
    nextFrame: (run) => frames.push(run),
  };
  const visible = new VisibleEntries(ctx);
  // Streams a big folder into the tab that asks for its listing, as the core does.
  shell.on("load_tab", async (args) => {
    const channel = args.onUpdate;
    const listed = tab(args.tabId as string, 3, { current_path: big, needs_listing: false, loading: true });
    let revision = 3;
    for (let from = 0; from < COUNT; from += PER_UPDATE) {
      const entries: FileMeta[] = [];
      for (let i = from; i < Math.min(COUNT, from + PER_UPDATE); i++) entries.push(file(`/home/u/big/f${i}.dat`));
      revision += 1;
      const update: ListingUpdate = { revision, entries, complete: from + PER_UPDATE >= COUNT, error: null };
      if (from === 0) update.tab = listed;
      shell.send(channel, update);
      await settle();
    }
    return { tab: { ...listed, revision, loading: false }, updates: COUNT / PER_UPDATE, streamed: true };
  });
  return { shell, store, tabs, visible };
}

function twoTabs(second: Partial<TabState>): AppState {
  return state(
    5,
    pane("left", 5, [tab("tab-1", 2, { current_path: home, files: [file("/home/u/a")] }), tab("tab-2", 2, second)], "tab-2"),
    pane("right", 5, [tab("tab-3", 2, { current_path: home })]),
  );
}

// Lists the big folder in tab-2, draws it, selects in it, and gives weak references to what it held.
async function listBig(h: ReturnType<typeof windowHolders>) {
  h.store.setApp(twoTabs({ current_path: big, needs_listing: true }));
  runFrames();
  for (
    let i = 0;
    i < 200 && (h.store.app!.left_pane.tabs[1].loading || h.store.app!.left_pane.tabs[1].files.length < COUNT);
    i++
  ) {
    await settle();
    runFrames();
  }
  const listed = h.store.app!.left_pane.tabs[1];
  expect(listed.files.length).toBe(COUNT);
  h.tabs.update((s) => landed(s, null, listed, undefined));
  let shown = h.visible.visible(listed);
  for (let i = 0; i < 100 && shown.length < COUNT; i++) {
    runFrames();
    shown = h.visible.visible(h.store.app!.left_pane.tabs[1]);
  }
  expect(shown.length).toBe(COUNT);
  h.visible.setFilter(listed, "f1");
  expect(h.visible.visible(listed).length).toBeGreaterThan(0);
  h.visible.setFilter(listed, "");
  h.tabs.update((s) => setView(s, "tab-2", { selected: shown.slice(0, 3).map((e) => e.name), cursor: shown[0].name }));
  return { files: new WeakRef(listed.files), entry: new WeakRef(listed.files[COUNT - 1]), shown: new WeakRef(shown) };
}

async function gone(refs: Record<string, WeakRef<object>>): Promise<string[]> {
  for (let i = 0; i < 5; i++) {
    await settle();
    collect();
  }
  return Object.entries(refs)
    .filter(([, r]) => r.deref() !== undefined)
    .map(([k]) => k);
}

describe("memory of closed tabs and left folders", () => {
  it("closing the tab of a big folder lets its entries go", async () => {
    const h = windowHolders();
    const refs = await listBig(h);
    // The tab closes: the mirror loses it and the window prunes what it held by its id.
    h.store.setApp(
      state(6, pane("left", 6, [tab("tab-1", 2, { current_path: home, files: [file("/home/u/a")] })]), h.store.app!.right_pane),
    );
    const live = new Set(["tab-1", "tab-3"]);
    h.tabs.update((s) => prune(s, live));
    h.visible.retainTabs(live);
    h.visible.visible(h.store.app!.left_pane.tabs[0]);
    runFrames();
    expect(await gone(refs)).toEqual([]);
  }, 60_000);

  it("leaving a big folder for another lets its entries go", async () => {
    const h = windowHolders();
    const refs = await listBig(h);
    const homeTab = tab("tab-2", 100, { current_path: home, files: [file("/home/u/a"), file("/home/u/b")] });
    h.tabs.update((s) => landed(s, h.store.app!.left_pane.tabs[1], homeTab, undefined));
    h.store.replaceTab(homeTab);
    expect(h.store.app!.left_pane.tabs[1].current_path).toBe(home);
    h.visible.visible(homeTab);
    runFrames();
    expect(await gone(refs)).toEqual([]);
  }, 60_000);
});
