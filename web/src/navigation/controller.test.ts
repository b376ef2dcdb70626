import { beforeEach, describe, expect, it } from "vitest";

import { normalise } from "../ipc/failure";
import type { ListingUpdate } from "../listing/listing";
import { setFrames } from "../listing/listing";
import { serverStatus, ConnectionMemory } from "../servers/connections";
import { mergeActiveTab, replacePane, replaceTabs, allTabs } from "../state/merge";
import type { ActiveTab, AppState, Crumb, PaneState, TabState } from "../state/types";
import { FakeShell } from "../test/fakeShell";
import { file, pane, state, tab } from "../test/records";
import { handOffOpener, NavigationController, type NavigationHost } from "./controller";

// Frames run when the test says so.
let frames: (() => void)[] = [];
const runFrames = () => {
  const q = frames;
  frames = [];
  q.forEach((f) => f());
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

function crumbs(path: string): Crumb[] {
  const parts = path.split("/").filter(Boolean);
  const out: Crumb[] = [{ name: "/", path: "local:///" }];
  parts.forEach((_, i) => out.push({ name: parts[i], path: `local:///${parts.slice(0, i + 1).join("/")}` }));
  return out;
}

// A tab at a local folder, with crumbs and title as the core gives them.
function at(id: string, revision: number, path: string, files: string[] = [], extra: Partial<TabState> = {}): TabState {
  const c = crumbs(path);
  return tab(id, revision, {
    current_path: `local://${path}`,
    title: c[c.length - 1].name,
    crumbs: c,
    files: files.map((n) => file(`local://${path}/${n}`, { is_dir: true })),
    ...extra,
  });
}

class Host implements NavigationHost {
  state: AppState;
  log: string[] = [];
  errors: unknown[] = [];
  landedWith: { tab: string; path: string; select?: string }[] = [];
  selected: [string, string[]][] = [];
  visits: string[] = [];
  reconnects: string[] = [];
  remoteFailures: string[] = [];

  constructor(app: AppState) {
    this.state = app;
  }
  app = () => this.state;
  setApp = (app: AppState) => {
    this.state = app;
  };
  replaceTab = (t: TabState) => {
    this.state = replaceTabs(this.state, [t]);
  };
  replacePane = (p: PaneState) => {
    this.state = replacePane(this.state, p);
  };
  mergeActiveTab = (p: ActiveTab) => {
    this.state = mergeActiveTab(this.state, p);
  };
  reportError = (e: unknown) => {
    this.errors.push(normalise(e).message);
  };
  selectWhenAvailable = (tabId: string, names: string[]) => {
    this.selected.push([tabId, names]);
  };
  landed = (_previous: TabState | null, t: TabState, select?: string) => {
    this.landedWith.push({ tab: t.id, path: t.current_path, select });
  };
  recordVisit = (location: string) => {
    this.visits.push(location);
  };
  reloadSidebar = () => {
    this.log.push("sidebar");
  };
  connected = (target: string) => {
    this.log.push(`connected ${target}`);
  };
  offerReconnect = (location: string) => {
    this.reconnects.push(location);
  };
  clearRename = () => {
    this.log.push("rename ended");
  };
  onRemoteFailure = (e: unknown) => {
    this.remoteFailures.push(normalise(e).kind);
  };

  tab(id: string): TabState {
    return allTabs(this.state).find((t) => t.id === id)!;
  }
}

// Answers a listing command with one complete update holding `result`; `gate` holds the answer back.
function lists(shell: FakeShell, result: TabState, gate?: Promise<void>) {
  return async (args: Record<string, unknown>) => {
    if (gate) await gate;
    const update: ListingUpdate = {
      tab: { ...result, files: [] },
      revision: result.revision,
      entries: result.files,
      complete: true,
      error: null,
    };
    if (args.onUpdate !== undefined) shell.send(args.onUpdate, update);
    return { tab: { ...result, files: [] }, updates: args.onUpdate !== undefined ? 1 : 0, streamed: args.onUpdate !== undefined };
  };
}

let shell: FakeShell;
let host: Host;
let nav: NavigationController;

beforeEach(() => {
  frames = [];
  setFrames({ request: (cb) => frames.push(cb), cancel: () => undefined });
  shell = new FakeShell();
  const left = pane("left", 1, [at("tab-1", 1, "/a/b/c", ["d"], { back: ["local:///a"] })]);
  const right = pane("right", 1, [at("tab-2", 1, "/srv")]);
  host = new Host(state(1, left, right));
  nav = new NavigationController(host);
});

describe("request tokens", () => {
  it("two quick navigations of a tab: the first one's snapshots and answer are dropped", async () => {
    const gate = deferred<void>();
    let firstChannel: unknown = null;
    shell.on("change_dir", async (args) => {
      if (args.newPath === "local:///first") {
        firstChannel = args.onUpdate;
        shell.send(args.onUpdate, { tab: at("tab-1", 2, "/first"), revision: 2, entries: [], complete: false, error: null });
        await gate.promise;
        return { tab: at("tab-1", 3, "/first"), updates: 1, streamed: true };
      }
      return lists(shell, at("tab-1", 5, "/second", ["x"]))(args);
    });
    const first = nav.navigate("left", "tab-1", "local:///first");
    await flush();
    const second = nav.navigate("left", "tab-1", "local:///second");
    await second;
    runFrames(); // the first call's frame comes late
    gate.resolve();
    await first;
    shell.send(firstChannel, { revision: 9, entries: [file("local:///first/late")], complete: true, error: null });
    runFrames();
    expect(host.tab("tab-1").current_path).toBe("local:///second");
    expect(host.landedWith).toEqual([{ tab: "tab-1", path: "local:///second", select: undefined }]);
    expect(host.errors).toEqual([]);
  });

  it("the failure of a request that is no longer current is not reported", async () => {
    const gate = deferred<void>();
    shell.on("change_dir", async (args) => {
      if (args.newPath === "local:///slow") {
        await gate.promise;
        throw { kind: "permission", service: null, message: "denied" };
      }
      return lists(shell, at("tab-1", 5, "/fast"))(args);
    });
    const slow = nav.navigate("left", "tab-1", "local:///slow");
    await nav.navigate("left", "tab-1", "local:///fast");
    gate.resolve();
    await slow;
    expect(host.errors).toEqual([]);
  });

  it("a current failure is reported", async () => {
    shell.on("change_dir", () => Promise.reject({ kind: "missing_folder", service: null, message: "cannot read /x" }));
    await nav.navigate("left", "tab-1", "local:///x");
    expect(host.errors).toEqual(["cannot read /x"]);
    expect(host.reconnects).toEqual([]);
  });

  it("a GVfs folder that does not answer offers reconnection instead of an error", async () => {
    const gvfs = "local:///run/user/1000/gvfs/sftp:host=nas/share";
    shell.on("change_dir", () => Promise.reject({ kind: "not_responding", service: null, message: "timed out" }));
    await nav.navigate("left", "tab-1", gvfs);
    expect(host.reconnects).toEqual([gvfs]);
    expect(host.errors).toEqual([]);
  });

  it("selects the wished name when it appears in a later snapshot", async () => {
    shell.on("change_dir", async (args) => {
      shell.send(args.onUpdate, { tab: at("tab-1", 2, "/a"), revision: 2, entries: [], complete: false, error: null });
      runFrames();
      shell.send(args.onUpdate, { revision: 3, entries: [file("local:///a/b", { is_dir: true })], complete: true, error: null });
      runFrames();
      return { tab: at("tab-1", 3, "/a"), updates: 2, streamed: true };
    });
    await nav.navigate("left", "tab-1", "local:///a", "b");
    expect(host.landedWith).toEqual([{ tab: "tab-1", path: "local:///a", select: "b" }]);
    expect(host.selected).toEqual([["tab-1", ["b"]]]);
  });
});

describe("up, back and forward", () => {
  it("going up from /a/b/c selects c in /a/b", async () => {
    shell.on("change_dir", lists(shell, at("tab-1", 2, "/a/b", ["c"])));
    await nav.goUp("left", host.tab("tab-1"));
    expect(shell.calls[0].args).toMatchObject({ paneId: "left", tabId: "tab-1", newPath: ".." });
    expect(host.landedWith).toEqual([{ tab: "tab-1", path: "local:///a/b", select: "c" }]);
  });

  it("there is no up from a root", async () => {
    await nav.goUp("left", at("tab-1", 1, "/"));
    expect(shell.calls).toEqual([]);
  });

  it("going back three steps streams only the last and selects the folder the user came from", async () => {
    let steps = 0;
    shell.on("go_history", (args) => {
      steps += 1;
      return lists(shell, at("tab-1", 1 + steps, steps < 3 ? "/a/b" : "/a", ["b"]))(args);
    });
    await nav.goHistory("left", host.tab("tab-1"), false, 3);
    expect(shell.calls.map((c) => "onUpdate" in c.args)).toEqual([false, false, true]);
    expect(shell.calls.every((c) => c.args.forward === false)).toBe(true);
    expect(host.landedWith).toEqual([{ tab: "tab-1", path: "local:///a", select: "b" }]);
    expect(host.tab("tab-1").current_path).toBe("local:///a");
  });

  it("stops between steps once a newer request started", async () => {
    const gate = deferred<void>();
    shell.on("go_history", async () => {
      await gate.promise;
      return { tab: at("tab-1", 2, "/a/b"), updates: 0, streamed: false };
    });
    shell.on("change_dir", lists(shell, at("tab-1", 9, "/elsewhere")));
    const back = nav.goHistory("left", host.tab("tab-1"), false, 3);
    await nav.navigate("left", "tab-1", "local:///elsewhere");
    gate.resolve();
    await back;
    expect(shell.count("go_history")).toBe(1);
    expect(host.tab("tab-1").current_path).toBe("local:///elsewhere");
  });

  it("goBack does nothing without history", async () => {
    await nav.goBack("right", "tab-2");
    await nav.goForward("left", "tab-1");
    expect(shell.calls).toEqual([]);
  });
});

describe("generation", () => {
  it("after invalidate, answers are dropped and errors are not reported", async () => {
    const gate = deferred<void>();
    shell.on("change_dir", async (args) => {
      await gate.promise;
      return lists(shell, at("tab-1", 5, "/late"))(args);
    });
    shell.on("new_tab", () => Promise.reject({ kind: "other", service: null, message: "boom" }));
    const going = nav.navigate("left", "tab-1", "local:///late");
    const opening = nav.openNewTab("left", "local:///x");
    nav.invalidate();
    gate.resolve();
    await Promise.all([going, opening]);
    expect(host.tab("tab-1").current_path).toBe("local:///a/b/c");
    expect(host.errors).toEqual([]);
  });
});

describe("panes and tabs", () => {
  it("activates the other pane at once and ignores the core's refusal", async () => {
    shell.on("set_active_pane", () => Promise.reject({ kind: "other", service: null, message: "no" }));
    nav.activatePane("right");
    expect(host.state.active_pane).toBe("right");
    nav.activatePane("right");
    await flush();
    expect(shell.count("set_active_pane")).toBe(1);
    expect(host.errors).toEqual([]);
  });

  it("only the latest tab choice of a pane is merged", async () => {
    const two = pane("left", 1, [host.tab("tab-1"), at("tab-3", 1, "/x"), at("tab-4", 1, "/y")]);
    host.state = { ...host.state, left_pane: two };
    const first = deferred<ActiveTab>();
    shell.on("set_active_tab", (args) =>
      args.tabId === "tab-3" ? first.promise : { id: "left", revision: 3, active_tab_id: "tab-4" },
    );
    const a = nav.selectTab("left", "tab-3");
    expect(host.state.left_pane.active_tab_id).toBe("tab-3");
    await nav.selectTab("left", "tab-4");
    first.resolve({ id: "left", revision: 4, active_tab_id: "tab-3" });
    await a;
    expect(host.state.left_pane.active_tab_id).toBe("tab-4");
    expect(host.log.filter((l) => l === "rename ended")).toHaveLength(2);
  });

  it("a tab opened in the background keeps the shown tab shown, also after the core's answer", async () => {
    const created = at("tab-7", 1, "/new");
    shell.on("new_tab", () => ({
      ...host.state.left_pane,
      revision: 2,
      tabs: [...host.state.left_pane.tabs, created],
      active_tab_id: "tab-7",
    }));
    shell.on("set_active_tab", () => ({ id: "left", revision: 3, active_tab_id: "tab-1" }));
    await nav.openNewTab("left", "local:///new", false, ["f"]);
    expect(host.state.left_pane.tabs.map((t) => t.id)).toEqual(["tab-1", "tab-7"]);
    expect(host.state.left_pane.active_tab_id).toBe("tab-1");
    expect(shell.calls.find((c) => c.command === "set_active_tab")?.args).toEqual({ paneId: "left", tabId: "tab-1" });
    expect(host.selected).toEqual([["tab-7", ["f"]]]);
  });

  it("a shown new tab becomes the pane's active tab", async () => {
    const created = at("tab-7", 1, "/new");
    shell.on("new_tab", () => ({
      ...host.state.left_pane,
      revision: 2,
      tabs: [...host.state.left_pane.tabs, created],
      active_tab_id: "tab-7",
    }));
    await nav.openInNewTab("left", "local:///new");
    expect(host.state.left_pane.active_tab_id).toBe("tab-7");
    expect(shell.count("set_active_tab")).toBe(0);
  });

  it("opens handed-over folders in the active pane with their names selected", async () => {
    host.state = { ...host.state, active_pane: "right" };
    shell.on("new_tab", (args) => ({
      ...host.state.right_pane,
      revision: 2,
      tabs: [host.tab("tab-2"), at("tab-8", 1, String(args.path).slice(8))],
      active_tab_id: "tab-8",
    }));
    handOffOpener(nav)({ path: "local:///home/u", select: ["a.txt"] }, { app: host.state } as never);
    await flush();
    expect(shell.calls[0]).toEqual({ command: "new_tab", args: { paneId: "right", path: "local:///home/u" } });
    expect(host.selected).toEqual([["tab-8", ["a.txt"]]]);
  });
});

describe("remote connections", () => {
  const remote = (id: string, revision: number, path: string, extra: Partial<TabState> = {}) =>
    tab(id, revision, { current_path: path, title: "x", crumbs: [], ...extra });

  function prepare(path: string) {
    shell.on("prepare_remote_location", (args) => {
      const prepared = remote(String(args.tabId ?? "tab-9"), 2, path, { needs_listing: true });
      const held = host.state.left_pane;
      const tabs = args.tabId ? held.tabs.map((t) => (t.id === args.tabId ? prepared : t)) : [...held.tabs, prepared];
      return { ...held, revision: held.revision + 1, tabs, active_tab_id: prepared.id };
    });
  }

  it("navigating to a server prepares the tab, then connects it and records the visit", async () => {
    prepare("ssh://web/srv");
    shell.on(
      "connect_remote_location",
      lists(shell, remote("tab-1", 5, "ssh://web/srv", { files: [file("ssh://web/srv/www")] })),
    );
    const retries: number[] = [];
    nav.subscribe(() => {
      retries.push(nav.retries.size);
      host.log.push(`retries ${nav.retries.size}`);
    });
    await nav.navigate("left", "tab-1", "ssh://web/srv", "www");
    const connect = shell.calls.find((c) => c.command === "connect_remote_location")!;
    expect(connect.args).toMatchObject({ paneId: "left", tabId: "tab-1", path: "ssh://web/srv" });
    expect(String(connect.args.requestId)).toMatch(/^connection-[0-9a-z]+-\d+$/);
    expect(host.tab("tab-1").revision).toBe(5);
    expect(host.landedWith).toEqual([{ tab: "tab-1", path: "ssh://web/srv", select: "www" }]);
    expect(host.visits).toEqual(["ssh://web/srv"]);
    expect(retries).toEqual([1, 0]); // connecting, then nothing left
    expect(nav.isRetrying("tab-1")).toBe(false);
    // The host hears of the connection while the tab still counts as connecting, so the server never
    // reads unconnected before the devices are read again.
    expect(host.log).toEqual(["retries 1", "connected web", "retries 0", "sidebar"]);
  });

  it("a failed connection keeps its failure in the tab's retry entry", async () => {
    prepare("ssh://web/");
    shell.on("connect_remote_location", () =>
      Promise.reject({ kind: "authentication", service: "ssh", message: "Permission denied (publickey)" }),
    );
    await nav.navigate("left", "tab-1", "ssh://web/");
    expect(nav.retries.get("tab-1")).toEqual({
      path: "ssh://web/",
      error: { kind: "authentication", service: "ssh", message: "Permission denied (publickey)" },
    });
    expect(host.remoteFailures).toEqual(["authentication"]);
    expect(host.errors).toEqual([]);
    expect(host.log).not.toContain("connected web");
    const status = serverStatus("web", null, nav.retries, new ConnectionMemory());
    expect(status.status).toBe("failed");
  });

  it("a server without a back end answers the core's failure, never a connected tab", async () => {
    prepare(`s3://${"c".repeat(64)}/`);
    shell.on("connect_remote_location", () =>
      Promise.reject({ kind: "other", service: null, message: "S3 is not available in this build" }),
    );
    const result = await nav.retryTab("left", "tab-1", remote("tab-1", 2, `s3://${"c".repeat(64)}/`));
    expect(result).toBeNull();
    expect(nav.retries.get("tab-1")?.error?.message).toBe("S3 is not available in this build");
  });

  it("a retry without a tab is refused while one is pending", async () => {
    host.state = { ...host.state, left_pane: pane("left", 1, [remote("tab-1", 1, "ssh://web/")]) };
    const gate = deferred<void>();
    shell.on("connect_remote_location", lists(shell, remote("tab-1", 4, "ssh://web/"), gate.promise));
    const first = nav.retryTab("left", "tab-1");
    expect(await nav.retryTab("left", "tab-1")).toBeNull();
    expect(nav.retries.get("tab-1")).toEqual({ path: "ssh://web/", error: null });
    gate.resolve();
    expect((await first)?.revision).toBe(4);
    expect(shell.count("connect_remote_location")).toBe(1);
  });

  it("cancelling marks the retry entry as cancelled, which is not a failure", async () => {
    host.state = { ...host.state, left_pane: pane("left", 1, [remote("tab-1", 1, "ssh://web/")]) };
    const gate = deferred<void>();
    shell.on("connect_remote_location", async () => {
      await gate.promise;
      throw { kind: "other", service: null, message: "cancelled" };
    });
    shell.on("cancel_navigation", () =>
      remote("tab-1", 3, "ssh://web/", { unavailable: { kind: "other", service: null, message: "cancelled" } }),
    );
    const connecting = nav.retryTab("left", "tab-1");
    await flush();
    await nav.cancelRetry(host.tab("tab-1"));
    const cancel = shell.calls.find((c) => c.command === "cancel_navigation")!;
    const connect = shell.calls.find((c) => c.command === "connect_remote_location")!;
    expect(cancel.args).toEqual({ tabId: "tab-1", path: "ssh://web/", requestId: connect.args.requestId });
    gate.resolve();
    await connecting;
    expect(nav.retries.get("tab-1")).toEqual({ path: "ssh://web/", error: null, cancelled: true });
    expect(serverStatus("web", null, nav.retries, new ConnectionMemory()).status).toBe("not_connected");
    expect(host.errors).toEqual([]);
    expect(host.tab("tab-1").revision).toBe(3);
  });

  it("a new remote tab is prepared and connected as an opening tab", async () => {
    prepare("ssh://web/");
    const gate = deferred<void>();
    shell.on("connect_remote_location", lists(shell, remote("tab-9", 5, "ssh://web/"), gate.promise));
    const opening = nav.openNewTab("left", "ssh://web/");
    await flush();
    expect(shell.calls[0].args).toEqual({ paneId: "left", tabId: null, path: "ssh://web/" });
    expect(nav.retries.get("tab-9")).toEqual({ path: "ssh://web/", error: null, opening: true });
    gate.resolve();
    await opening;
    expect(nav.retries.size).toBe(0);
    expect(host.state.left_pane.active_tab_id).toBe("tab-9");
  });

  it.each(["ssh://-oProxyCommand=touch%20x/", "ssh://-l@web/", "ssh://me@-oProxyCommand=x/"])(
    "refuses %s without asking the core",
    async (location) => {
      await nav.navigate("left", "tab-1", location);
      await nav.openNewTab("left", location);
      host.state = { ...host.state, left_pane: pane("left", 1, [remote("tab-1", 1, location)]) };
      expect(await nav.retryTab("left", "tab-1")).toBeNull();
      expect(shell.calls).toEqual([]);
      expect(host.errors).toHaveLength(2);
      expect(String(host.errors[0])).toMatch(/is not a valid host: use a name from ~\/\.ssh\/config or user@host\[:port\]$/);
      expect(nav.retries.get("tab-1")?.error?.kind).toBe("address");
    },
  );
});

describe("housekeeping", () => {
  async function failOn(tabId: string, path: string) {
    shell.on("connect_remote_location", () => Promise.reject({ kind: "refused", service: "ssh", message: "refused" }));
    await nav.retryTab("left", tabId, tab(tabId, 1, { current_path: path }));
  }

  it("clears retries by server, by tab and to the tabs that remain", async () => {
    await failOn("tab-1", "ssh://web/");
    await failOn("tab-2", "ssh://db/");
    await failOn("tab-3", "ssh://db/x");
    nav.clearServerRetries("web");
    expect([...nav.retries.keys()]).toEqual(["tab-2", "tab-3"]);
    nav.forgetTab("tab-2");
    expect([...nav.retries.keys()]).toEqual(["tab-3"]);
    await failOn("tab-4", "ssh://lab/");
    nav.retainTabs(new Set(["tab-4"]));
    expect([...nav.retries.keys()]).toEqual(["tab-4"]);
  });
});
