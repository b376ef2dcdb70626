import { beforeEach, describe, expect, it } from "vitest";

import type { Retry } from "./connections";
import type { JobReport } from "../ipc/commands.gen";
import { FakeShell } from "../test/fakeShell";
import { tab } from "../test/records";
import {
  ConnectionMemory,
  findPickerEntry,
  ListingAges,
  pickerEntries,
  runningOn,
  serverEntries,
  ServerActions,
  serverConfirmation,
  serverStatus,
  sidebarDevices,
  STATUS_LABELS,
  type Device,
  type ServerReview,
} from "./connections";
import { colourForName, type ServersPreference } from "./targets";

const KEY = "b".repeat(64);
const failure = { kind: "refused", service: "ssh", message: "refused" };
const device = (id: string, connected = true, extra: Partial<Device> = {}): Device => ({
  kind: "ssh",
  id,
  name: id,
  connected,
  roots: [],
  ...extra,
});

describe("connection status", () => {
  // device connected, retries on the server, seen earlier, disconnected by the user → status
  const cases: [string, boolean, Retry[], boolean, boolean, string][] = [
    ["connected wins over everything", true, [{ path: "ssh://web/", error: failure }], true, false, "connected"],
    ["a running retry", false, [{ path: "ssh://web/", error: null }], false, false, "connecting"],
    ["a failed retry", false, [{ path: "ssh://web/x", error: failure }], true, false, "failed"],
    [
      "a cancelled retry is no failure",
      false,
      [{ path: "ssh://web/", error: null, cancelled: true }],
      false,
      false,
      "not_connected",
    ],
    ["a retry of another server", false, [{ path: "ssh://db/", error: failure }], false, false, "not_connected"],
    ["dropped without the user", false, [], true, false, "lost"],
    ["disconnected by the user", false, [], true, true, "not_connected"],
    ["never seen", false, [], false, false, "not_connected"],
  ];
  it.each(cases)("%s", (_, connected, retries, seen, userDisconnected, status) => {
    const memory = new ConnectionMemory();
    if (seen) memory.observe([device("web")]);
    if (userDisconnected) memory.markDisconnected("web");
    const map = new Map(retries.map((r, i) => [`tab-${i}`, r]));
    const got = serverStatus("web", connected ? device("web") : device("web", false), map, memory);
    expect(got.status).toBe(status);
    expect(got.error).toEqual(status === "failed" ? failure : null);
  });

  it("a server seen connected again is no longer disconnected", () => {
    const memory = new ConnectionMemory();
    memory.observe([device("web")]);
    memory.markDisconnected("web");
    expect(memory.wasDropped("web")).toBe(false);
    memory.observe([device("web")]);
    expect(memory.wasDropped("web")).toBe(true);
  });

  it("a server just connected counts as connected until the devices read after it show it, or that read is done", async () => {
    const memory = new ConnectionMemory();
    const status = (connected = false) => serverStatus("web", device("web", connected), new Map(), memory).status;
    let settle = () => {};
    memory.markConnected("web", new Promise<void>((r) => (settle = r)));
    expect(status()).toBe("connected");
    // A read begun before the connection shows it unconnected: the mark holds.
    memory.observe([device("web", false)]);
    expect(status()).toBe("connected");
    settle();
    await Promise.resolve();
    expect(status()).toBe("not_connected");

    memory.markConnected("web", new Promise(() => {}));
    memory.observe([device("web")]);
    memory.markDisconnected("web");
    expect(status()).toBe("not_connected");
    memory.markConnected("web", Promise.reject(new Error("the sidebar failed")));
    await Promise.resolve();
    expect(status()).toBe("not_connected");
  });

  it("labels", () => {
    expect(STATUS_LABELS.connecting).toBe("Connecting…");
    expect(STATUS_LABELS.lost).toBe("Connection lost");
  });
});

describe("server entries", () => {
  const servers: ServersPreference = {
    saved: [
      { target: "web", name: "prod-web", kind: "ssh", startPath: "/srv" },
      { target: `ftp:${KEY}`, name: "Files", kind: "ftp", startPath: "", color: "lime", icon: "archive" },
    ],
    recent: [{ target: "web", path: "ssh://web/srv/logs" }],
  };
  const devices: Device[] = [
    { kind: "local", id: "local", name: "This computer", connected: true, roots: [] },
    device("db", true, { name: "db", roots: [{ kind: "home", name: "Home", path: "ssh://db/home/me" }] }),
    device("old", false),
  ];
  const tabs = [tab("tab-1", 1, { current_path: "ssh://lab/tmp" }), tab("tab-2", 1, { current_path: "ssh://db/etc" })];

  function entries(reopen: "last" | "start" = "last") {
    return serverEntries({ servers, devices, tabs, retries: new Map(), reopen, memory: new ConnectionMemory() });
  }

  it("lists saved, then live, then tab servers, each once", () => {
    expect(entries().map((e) => e.target)).toEqual(["web", `ftp:${KEY}`, "db", "lab"]);
  });

  it("derives start, last and the path a click opens", () => {
    const [web, ftp, db, lab] = entries();
    expect([web.lastPath, web.path]).toEqual(["ssh://web/srv/logs", "ssh://web/srv/logs"]);
    expect(entries("start")[0].path).toBe("ssh://web/srv");
    expect(ftp.path).toBe(`ftp://${KEY}/`);
    expect(entries("start")[2].path).toBe("ssh://db/home/me"); // the live device's home
    expect(db.lastPath).toBe("ssh://db/etc"); // a tab's folder on that server
    expect(lab.path).toBe("ssh://lab/tmp");
  });

  it("a tab's server that is neither saved nor connected still has an entry", () => {
    const lab = entries()[3];
    expect(lab).toMatchObject({ name: "lab", saved: false, connected: false, status: "not_connected", startPath: "" });
    expect(lab.color).toBe(colourForName("lab"));
  });

  it("keeps the saved colour and icon, and the live state", () => {
    const [web, ftp, db] = entries();
    expect([ftp.color, ftp.icon]).toEqual(["lime", "archive"]);
    expect(web.color).toBe("red");
    expect([db.connected, db.status]).toEqual([true, "connected"]);
  });

  it("gives the sidebar the local devices and one device per server", () => {
    const list = sidebarDevices(devices, entries());
    expect(list.map((d) => [d.id, d.name, d.connected])).toEqual([
      ["local", "This computer", true],
      ["web", "prod-web", false],
      [`ftp:${KEY}`, "Files", false],
      ["db", "db", true],
      ["lab", "lab", false],
    ]);
    expect(list[1].roots).toEqual([{ kind: "folder", name: "File System", path: "ssh://web/" }]);
    expect(list[2].roots[0]).toEqual({ kind: "folder", name: "FTP / FTPS", path: `ftp://${KEY}/` });
    expect(list[3].roots[0].path).toBe("ssh://db/home/me");
  });
});

describe("ages of server listings", () => {
  it("follow changes of the files of connected, available, finished tabs", () => {
    const ages = new ListingAges();
    const files = [] as never[];
    const t = tab("tab-1", 1, { current_path: "ssh://web/", files });
    const connected = (target: string) => target === "web";
    ages.update([t, tab("tab-2", 1, { current_path: "ssh://off/" }), tab("tab-3", 1)], connected, 1000);
    expect([ages.loadedAt("tab-1"), ages.loadedAt("tab-2"), ages.loadedAt("tab-3")]).toEqual([1000, null, null]);
    ages.update([{ ...t, revision: 2 }], connected, 5000);
    expect(ages.loadedAt("tab-1")).toBe(1000);
    ages.update([{ ...t, files: [] }], connected, 9000);
    expect(ages.loadedAt("tab-1")).toBe(9000);
    ages.update([{ ...t, loading: true }], connected, 9999);
    expect(ages.loadedAt("tab-1")).toBeNull();
  });

  it("stay while the server is down and the tab still shows the folder", () => {
    const ages = new ListingAges();
    const t = tab("tab-1", 1, { current_path: "ssh://web/srv", files: [] });
    ages.update([t], () => true, 1000);
    // The server stops: the tab may be marked unavailable, its files stay on screen.
    ages.update([{ ...t, unavailable: { kind: "network", message: "Connection lost" } as never }], () => false, 70_000);
    expect(ages.loadedAt("tab-1")).toBe(1000);
    ages.update([t], () => false, 80_000);
    expect(ages.loadedAt("tab-1")).toBe(1000);
    // Another folder of the server, which is still down: its age is not known.
    ages.update([{ ...t, current_path: "ssh://web/etc" }], () => false, 90_000);
    expect(ages.loadedAt("tab-1")).toBeNull();
    ages.update([t], () => false, 95_000);
    expect(ages.loadedAt("tab-1")).toBeNull();
  });
});

describe("picker entries", () => {
  const servers: ServersPreference = {
    saved: [
      { target: "web", name: "Web", kind: "ssh", startPath: "" },
      { target: `s3:${KEY}`, name: "Bucket", kind: "s3", startPath: "/photos" },
    ],
    recent: [
      { target: "db", path: "ssh://db/var" },
      { target: "web", path: "ssh://web/srv" },
      ...["r1", "r2", "r3", "r4"].map((t) => ({ target: t, path: `ssh://${t}/` })),
    ],
  };
  const profiles = [
    { alias: "db", host: "db.internal", user: "me", port: 2200, identity_file: null },
    { alias: "web", host: "web.internal", user: "me", port: 22, identity_file: null },
    { alias: "cfg", host: "cfg.internal", user: "", port: 22, identity_file: null },
  ];

  it("groups recent, saved and configured hosts, first group winning", () => {
    const list = pickerEntries(servers, profiles, "last");
    expect(list.map((e) => [e.target, e.group])).toEqual([
      ["db", "Recent connections"],
      ["web", "Recent connections"],
      ["r1", "Recent connections"],
      ["r2", "Recent connections"],
      ["r3", "Recent connections"],
      [`s3:${KEY}`, "Saved servers"],
      ["cfg", "SSH config"],
    ]);
    const byTarget = new Map(list.map((e) => [e.target, e]));
    expect(byTarget.get("db")?.detail).toBe("SSH · me@db.internal:2200");
    expect(byTarget.get("web")?.detail).toBe("SSH · me@web.internal");
    expect(byTarget.get("r1")?.detail).toBe("SSH · r1");
    expect(byTarget.get(`s3:${KEY}`)?.detail).toBe("S3 · Saved bucket");
    expect(byTarget.get("web")?.name).toBe("Web");
    expect(byTarget.get("web")?.path).toBe("ssh://web/srv");
    expect(pickerEntries(servers, profiles, "start").find((e) => e.target === "web")?.path).toBe("ssh://web/~");
    expect(byTarget.get(`s3:${KEY}`)?.path).toBe(`s3://${KEY}/photos`);
  });

  it("finds an entry by typed target or name, else the first one", () => {
    const list = pickerEntries(servers, profiles, "last");
    expect(findPickerEntry(list, "  BUCKET ")?.target).toBe(`s3:${KEY}`);
    expect(findPickerEntry(list, "cfg")?.target).toBe("cfg");
    expect(findPickerEntry(list, "nothing")?.target).toBe("db");
    expect(findPickerEntry(list, "   ")).toBeNull();
  });
});

describe("disconnecting and removing servers", () => {
  let shell: FakeShell;
  let prefs: ServersPreference;
  let log: string[];
  let reviews: ServerReview[];
  let answer: boolean;
  let memory: ConnectionMemory;

  beforeEach(() => {
    shell = new FakeShell();
    prefs = {
      saved: [
        { target: "web", name: "Web", kind: "ssh", startPath: "" },
        { target: `ftp:${KEY}`, name: "Files", kind: "ftp", startPath: "" },
        { target: "gdrive:me@x.org", name: "Drive", kind: "gdrive", startPath: "" },
      ],
      recent: [
        { target: "web", path: "ssh://web/x" },
        { target: `ftp:${KEY}`, path: `ftp://${KEY}/x` },
      ],
    };
    log = [];
    reviews = [];
    answer = true;
    memory = new ConnectionMemory();
    memory.observe([device("web"), device(`ftp:${KEY}`)]);
    shell.on("operation_history", () => []);
    for (const c of ["disconnect_ssh", "ftp_forget", "s3_forget", "webdav_forget", "google_drive_sign_out"]) {
      shell.on(c, () => null);
    }
  });

  function actions() {
    return new ServerActions({
      servers: () => prefs,
      setServers: (s) => {
        prefs = s;
      },
      tabs: () => [tab("tab-1", 1, { current_path: "ssh://web/x" }), tab("tab-2", 1)],
      clearServerRetries: (t) => log.push(`clear ${t}`),
      memory,
      reloadSidebar: () => log.push("sidebar"),
      reportError: (e) => log.push(`error ${String((e as Error).message)}`),
      review: async (r) => {
        reviews.push(r);
        return answer;
      },
    });
  }

  it("removing an SSH host only drops its saved record", async () => {
    await actions().run("web", "remove");
    expect(shell.calls).toEqual([]);
    expect(prefs.saved.map((s) => s.target)).not.toContain("web");
    expect(prefs.recent.map((r) => r.target)).toContain("web");
    expect(memory.wasDropped("web")).toBe(true);
  });

  it("disconnecting any server goes through disconnect_ssh and marks it disconnected", async () => {
    await actions().run(`ftp:${KEY}`, "disconnect");
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ["operation_history", {}],
      ["disconnect_ssh", { host: `ftp:${KEY}` }],
    ]);
    expect(log).toEqual([`clear ftp:${KEY}`, "sidebar"]);
    expect(memory.wasDropped(`ftp:${KEY}`)).toBe(false);
    expect(prefs.saved).toHaveLength(3);
  });

  it.each([
    [`ftp:${KEY}`, "ftp_forget", { target: `ftp:${KEY}` }],
    [`s3:${KEY}`, "s3_forget", { target: `s3:${KEY}` }],
    [`webdav:${KEY}`, "webdav_forget", { target: `webdav:${KEY}` }],
    ["gdrive:me@x.org", "google_drive_sign_out", { account: "me@x.org" }],
  ])("removing %s forgets its credentials and its records", async (target, command, args) => {
    await actions().run(target, "remove");
    expect(shell.calls.at(-1)).toEqual({ command, args });
    expect(prefs.saved.some((s) => s.target === target)).toBe(false);
    expect(prefs.recent.some((r) => r.target === target)).toBe(false);
  });

  it("a failure is reported, the records stay and the sidebar reloads", async () => {
    shell.on("ftp_forget", () => Promise.reject({ kind: "password_store", service: null, message: "locked" }));
    await actions().run(`ftp:${KEY}`, "remove");
    expect(log).toEqual([`clear ftp:${KEY}`, "error locked", "sidebar"]);
    expect(prefs.saved).toHaveLength(3);
    expect(memory.wasDropped(`ftp:${KEY}`)).toBe(true);
  });

  it("asks first when transfers on the server run, and a second request waits out the first", async () => {
    const jobs: Pick<JobReport, "id" | "status" | "destination" | "source_locations">[] = [
      { id: "1", status: "running", destination: "local:///tmp", source_locations: ["ssh://web/a"] },
      { id: "2", status: "queued", destination: "ssh://web/in", source_locations: [] },
      { id: "3", status: "complete", destination: "ssh://web/in", source_locations: [] },
      { id: "4", status: "running", destination: "ssh://db/in", source_locations: [] },
    ];
    expect(runningOn("web", jobs).map((j) => j.id)).toEqual(["1", "2"]);
    shell.on("operation_history", () => jobs);
    answer = false;
    const a = actions();
    const first = a.run("web", "disconnect");
    const second = a.run("web", "disconnect");
    await Promise.all([first, second]);
    expect(reviews).toHaveLength(1);
    expect(reviews[0]).toMatchObject({ target: "web", action: "disconnect", transfers: 2 });
    expect(reviews[0].tabs.map((t) => t.id)).toEqual(["tab-1"]);
    expect(shell.count("disconnect_ssh")).toBe(0);
    answer = true;
    await a.run("web", "disconnect");
    expect(shell.count("disconnect_ssh")).toBe(1);
  });
});

describe("the confirmation before disconnecting or removing a server", () => {
  const tabs = (n: number) => Array.from({ length: n }, (_, i) => tab(`tab-${i + 1}`, 1, { current_path: "ssh://web/x" }));
  it.each([
    [
      "user@web",
      "disconnect" as const,
      1,
      2,
      "Disconnect from web?",
      "1 active transfer uses this server and may be interrupted. 2 open tabs will need to reconnect. You can pause or cancel transfers in Operations before disconnecting.",
      "Disconnect",
    ],
    [
      "ftp:files.example.org",
      "remove" as const,
      3,
      1,
      "Remove web?",
      "3 active transfers use this server and may be interrupted. 1 open tab will need this server to be added again before reconnecting. You can pause or cancel transfers in Operations before removing this server.",
      "Remove",
    ],
    ["gdrive:me@example.org", "remove" as const, 2, 0, "Remove web?", null, "Remove and Sign Out"],
  ])("%s %s", (target, action, transfers, open, title, message, confirmLabel) => {
    const shown = serverConfirmation({ target, action, transfers, tabs: tabs(open) }, "web");
    expect(shown.title).toBe(title);
    if (message) expect(shown.message).toBe(message);
    expect(shown.confirmLabel).toBe(confirmLabel);
  });
});
