// @vitest-environment happy-dom
// A pane as the window draws it for its shown tab: its view, its search and its status bar, over the
// window's own holders (the visible entries with the tabs' searches, the per-tab state).
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { VisibleEntries } from "../files/visible";
import type { NavigationController } from "../navigation/controller";
import { DEFAULT_PREFS, PrefsProvider, type Prefs } from "../prefs";
import { WindowSearch, type Query, type Target } from "../search";
import { ListingAges, type ServerEntry } from "../servers/connections";
import { TabStateStore } from "../state/tabState";
import { TerminalsStore } from "../terminal/store";
import type { TabState } from "../state/types";
import { answerPrefsLoad, FakeShell } from "../test/fakeShell";
import { file, pane, tab } from "../test/records";
import { Pane, type PaneProps } from "./Pane";
import { searchOfTabs } from "./useShownEntries";

const HOME = "local:///home/u";
const NAMES = ["report.txt", "notes.txt", "Reports", "summary-report.pdf"];

let shell: FakeShell;
beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  // The view measures itself: a layout-less document would give it no room for entries.
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 800 });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 600 });
});
beforeEach(() => {
  shell = new FakeShell();
  answerPrefsLoad(shell, "/home/u/.config/tovrel")
    .on("search_stream", () => null)
    .on("stop_search", () => null)
    .on("cancel_operation", () => null)
    .on("disk_usage", () => null);
});
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

// Draws the left pane for `shown`, with the window's searches and visible entries.
async function drawPane(shown: TabState, extra: Partial<PaneProps> = {}) {
  const prefs: Prefs = { ...DEFAULT_PREFS, viewMode: "list", commandBar: "top", statusBar: true };
  const tabs = new TabStateStore();
  const search = new WindowSearch(
    () => ({ searchSubfolders: true, searchHostTools: true }),
    () => undefined,
  );
  let current = shown;
  const visible = new VisibleEntries({
    showHidden: () => false,
    sortOf: () => ({ sortKey: "name", sortDesc: false, foldersFirst: true }),
    tags: () => new Map(),
    search: searchOfTabs(search, (id) => (id === current.id ? current : undefined)),
    nextFrame: (run) => run(),
  });
  const props = (t: TabState): PaneProps => ({
    side: "left",
    pane: pane("left", 1, [t]),
    tab: t,
    active: true,
    split: false,
    prefs,
    view: undefined,
    ghosts: undefined,
    columnRoot: null,
    visible,
    clipboard: null,
    nav: {} as NavigationController,
    tabs,
    bindings: {},
    visibleVersion: 0,
    actionOf: () => null,
    run: () => false,
    browse: () => ({}) as never,
    barOf: () => null,
    otherLabel: null,
    otherKey: "",
    setPrefs: () => undefined,
    setPaneView: () => undefined,
    viewRef: () => undefined,
    onActivate: () => undefined,
    topBar: null,
    servers: [],
    retries: new Map(),
    homePath: "/home/u",
    trash: null,
    canRestoreTrash: false,
    onEmptyTrash: () => undefined,
    onCloseTab: () => undefined,
    onTabMenu: () => undefined,
    onReplacePane: () => undefined,
    onMoveTab: () => undefined,
    search,
    session: search.sessions.of(t),
    searchVersion: search.sessions.getVersion(),
    ...extra,
  });
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  const render = (t: TabState) => {
    current = t;
    const element = createElement(Pane, props(t));
    act(() => root.render(createElement(MantineProvider, null, createElement(PrefsProvider, null, element))));
  };
  render(shown);
  await flush();
  render(shown);
  const q = (selector: string) => host.querySelector<HTMLElement>(selector);
  return {
    host,
    q,
    visible,
    // Searches the shown tab as the search field and the bar do, and draws the pane again.
    searchFor: async (text: string, change: Partial<Query> = {}, target: Target = "names") => {
      act(() => search.setQuery("left", current, text, change, target));
      render(current);
      await flush();
    },
    render,
    status: () => q('[data-testid="status-text"]')?.textContent ?? null,
    names: () => [...host.querySelectorAll<HTMLElement>('[data-testid="entry"]')].map((e) => e.dataset.name),
    done: () => act(() => root.unmount()),
  };
}

const folder = () => tab("tab-1", 1, { title: "u", files: NAMES.map((n) => file(`${HOME}/${n}`, { is_dir: n === "Reports" })) });

describe("a search in this folder alone", () => {
  it("filters the pane's own view, which keeps its sort, its view options and its item count", async () => {
    const p = await drawPane(folder());
    await p.searchFor("report", { recursive: false });
    expect(p.q('[data-testid="search-results"]')).toBeNull();
    expect(p.q('[data-testid="file-view"]')).not.toBeNull();
    expect(p.names()).toEqual(["Reports", "report.txt", "summary-report.pdf"]);
    expect(p.q('[data-testid="search-status"]')?.textContent).toBe("3 matches");
    expect(p.status()).toBe("3 items");
    expect(p.q('[data-testid="sort-button"]')?.hasAttribute("disabled")).toBe(false);
    expect(p.q('[data-testid="view-button"]')?.hasAttribute("disabled")).toBe(false);
    p.done();
  });

  it("that matches nothing says so inside the file view, with the ways to widen it", async () => {
    const p = await drawPane(folder());
    await p.searchFor("budget", { recursive: false });
    const empty = p.q('[data-testid="file-view"] [data-testid="empty-state"]');
    expect(empty?.textContent).toContain("No results for “budget”");
    expect(empty?.textContent).toContain("No names match in u.");
    expect(empty?.textContent).toContain("Include subfolders");
    expect(p.q('[data-testid="search-results"]')).toBeNull();
    expect(p.status()).toBe("0 items");
    p.done();
  });

  it("is not the search of subfolders, whose results list takes the view's place", async () => {
    const p = await drawPane(folder());
    await p.searchFor("report", { recursive: true });
    expect(p.q('[data-testid="search-results"]')).not.toBeNull();
    expect(p.q('[data-testid="file-view"]')).toBeNull();
    expect(p.q('[data-testid="sort-button"]')?.hasAttribute("disabled")).toBe(true);
    expect(p.status()).toBe("");
    p.done();
  });
});

describe("the words for where a search looks", () => {
  const field = (p: Awaited<ReturnType<typeof drawPane>>) => p.q('input[data-testid="search-field"]') as HTMLInputElement | null;
  it.each([
    ["the home folder, by the name the window gives it", { title: "u" }, {}, "Home"],
    ["another folder of the tab, by its title", { current_path: `${HOME}/Reports`, title: "Reports" }, {}, "Reports"],
    ["a folder to start from elsewhere, by its path", { title: "u" }, { root: "local:///srv/data" }, "/srv/data"],
    ["a server's folder, by its location's long label", { current_path: "ssh://box/srv", title: "srv" }, {}, "box › /srv"],
  ] as const)("names %s", async (_, at, change, where) => {
    const p = await drawPane(tab("tab-1", 1, { ...at, files: [] }), { homePath: HOME });
    await p.searchFor("report", { recursive: true, ...change });
    expect(field(p)?.placeholder).toBe(`Search names in ${where}…`);
    expect(field(p)?.getAttribute("aria-description")).toBe(`Search in ${where}`);
    p.done();
  });

  it("names the home folder in the words of a search of it alone that matches nothing", async () => {
    const p = await drawPane(folder(), { homePath: HOME });
    await p.searchFor("budget", { recursive: false });
    expect(p.q('[data-testid="file-view"] [data-testid="empty-state"]')?.textContent).toContain("No names match in Home.");
    p.done();
  });
});

describe("a pane whose server stops", () => {
  const server = (status: ServerEntry["status"]) => ({ target: "web", name: "web", status }) as ServerEntry;
  const shown = tab("tab-1", 1, {
    current_path: "ssh://web/srv",
    title: "srv",
    files: ["a.txt", "b.txt", "c.txt", "d.txt"].map((n) => file(`ssh://web/srv/${n}`)),
  });

  it("is marked offline and says how old its files are, as the ages of listings tell", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_000_000);
    const ages = new ListingAges();
    const connected = (servers: ServerEntry[]) => (target: string) =>
      servers.some((s) => s.target === target && s.status === "connected");
    const up = [server("connected")];
    ages.update([shown], connected(up), Date.now());
    const p = await drawPane(shown, { servers: up, loadedAt: ages.loadedAt(shown.id) });
    expect(p.host.querySelector("section")?.classList.contains("pane--offline")).toBe(false);
    p.done();

    vi.setSystemTime(1_000_000 + 20_000);
    const down = [server("lost")];
    ages.update([shown], connected(down), Date.now());
    const q = await drawPane(shown, { servers: down, loadedAt: ages.loadedAt(shown.id) });
    expect(q.host.querySelector("section")?.classList.contains("pane--offline")).toBe(true);
    expect(q.status()).toBe("4 items · Offline, last loaded just now");
    q.done();
  });

  // The server's status, whether the tab's rows came → the pane marked offline, the status bar's text.
  const states: [ServerEntry["status"], boolean, boolean, string][] = [
    ["connecting", false, false, "0 items · Loading…"],
    ["connecting", true, false, "4 items · Loading…"],
    ["connected", true, false, "4 items"],
    ["failed", false, true, "0 items"],
    ["not_connected", true, true, "4 items · Offline"],
  ];
  it.each(states)("reads offline only when its server is not connected: %s, rows %s", async (status, rows, offline, text) => {
    const p = await drawPane(rows ? shown : { ...shown, files: [] }, { servers: [server(status)] });
    expect(p.host.querySelector("section")?.classList.contains("pane--offline")).toBe(offline);
    expect(p.status()).toBe(text);
    p.done();
  });
});

describe("a pane's bars", () => {
  it("come in their order: the command bar with More actions before its spacer, the quick filters, the trash's banner", async () => {
    const shown = folder();
    const p = await drawPane(shown, { trash: { path: HOME, name: "Trash" }, canRestoreTrash: true });
    act(() => void p.visible.toggleQuickFilters(shown));
    p.render(shown);
    const order = [
      ...p.host.querySelectorAll('[data-testid="command-bar"], [data-testid="quick-filters"], [data-testid="trash-banner"]'),
    ];
    expect(order.map((e) => e.getAttribute("data-testid"))).toEqual(["command-bar", "quick-filters", "trash-banner"]);
    const bar = [...p.q('[data-testid="command-bar"]')!.children].map((e) =>
      e.classList.contains("command-bar__spacer")
        ? "spacer"
        : e.querySelector('[data-testid="more-actions"]') || e.matches('[data-testid="more-actions"]')
          ? "more"
          : null,
    );
    expect(bar.filter(Boolean)).toEqual(["more", "spacer"]);
    p.done();
  });

  it("name the zoom slider for assistive technology", async () => {
    const p = await drawPane(folder());
    const slider = p.q('[role="slider"]');
    expect(slider?.getAttribute("aria-label")).toBe("Zoom");
    expect(slider?.getAttribute("aria-valuemax")).toBe("5");
    p.done();
  });
});

describe("a pane's tab strip", () => {
  const other = tab("tab-2", 1, { current_path: `${HOME}/Reports`, title: "Reports", files: [] });
  const tabsShown = (p: Awaited<ReturnType<typeof drawPane>>) =>
    [...p.host.querySelectorAll<HTMLElement>('[data-testid="tab"]')].map((t) => [
      t.getAttribute("aria-label"),
      t.querySelector('[data-testid="tab-terminals"]')?.textContent ?? null,
    ]);

  it("shows each tab's terminals as they open and close", async () => {
    const terminals = new TerminalsStore();
    const shown = folder();
    const p = await drawPane(shown, { pane: pane("left", 1, [shown, other]), terminals });
    expect(tabsShown(p)).toEqual([
      ["u", null],
      ["Reports", null],
    ]);
    let second = "";
    act(() => {
      terminals.open("tab-1", HOME);
      terminals.open("tab-2", other.current_path);
      second = terminals.open("tab-2", other.current_path, true);
    });
    expect(tabsShown(p)).toEqual([
      ["u, 1 terminal", ""],
      ["Reports, 2 terminals", "2"],
    ]);
    act(() => terminals.close("tab-2", second));
    expect(tabsShown(p)[1]).toEqual(["Reports, 1 terminal", ""]);
    p.done();
  });

  it("marks and selects an inactive tab while entries dragged over it can drop there, and hands it the drop", async () => {
    const selectTab = vi.fn();
    const canDropFiles = vi.fn((location: string) => location === other.current_path);
    const onDropFiles = vi.fn();
    const shown = folder();
    const p = await drawPane(shown, {
      pane: pane("left", 1, [shown, other]),
      nav: { selectTab } as unknown as NavigationController,
      canDropFiles,
      onDropFiles,
    });
    // The window's own drop handling listens on the document and must still see the events.
    const seen: string[] = [];
    const listen = (e: Event) => seen.push(e.type);
    document.addEventListener("dragover", listen);
    document.addEventListener("drop", listen);
    const fire = (tabId: string, type: string) => {
      const e = new Event(type, { bubbles: true, cancelable: true });
      const dataTransfer = { types: ["application/x-tovrel-files"], effectAllowed: "copyMove", dropEffect: "none" };
      Object.defineProperty(e, "dataTransfer", { value: dataTransfer });
      act(() => void p.q(`[data-testid="tab"][data-tab-id="${tabId}"]`)!.dispatchEvent(e));
      return e.defaultPrevented;
    };
    const marked = () => p.q('[data-testid="tab"].tab--drop')?.dataset.tabId ?? null;
    try {
      expect(fire("tab-1", "dragover")).toBe(false);
      expect(marked()).toBeNull();
      expect(fire("tab-2", "dragover")).toBe(true);
      expect(marked()).toBe("tab-2");
      expect(selectTab).toHaveBeenCalledWith("left", "tab-2");
      expect(fire("tab-2", "drop")).toBe(true);
      expect(onDropFiles).toHaveBeenCalledWith(other.current_path, expect.anything());
      expect(marked()).toBeNull();
      expect(seen).toEqual(["dragover", "dragover", "drop"]);
    } finally {
      document.removeEventListener("dragover", listen);
      document.removeEventListener("drop", listen);
      p.done();
    }
  });
});
