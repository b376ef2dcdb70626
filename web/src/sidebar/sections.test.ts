import { describe, expect, it } from "vitest";

import type { ServerEntry } from "../servers/connections";
import type { Bookmark } from "./bookmarks";
import { readSidebarData, type SidebarData, type Volume } from "./data";
import {
  activeEntry,
  bookmarkTitle,
  clampPlacesHeight,
  heightKey,
  homeVolume,
  keyedEntries,
  localRoots,
  rowMove,
  serverAccessibleName,
  serverPathText,
  serverTitle,
  spaceDisplay,
  volumeTitle,
  widthKey,
} from "./sections";

const GB = 1_000_000_000;

describe("space display", () => {
  it.each([
    ["critical at 100 GB with 4 GB free", 100 * GB, 4 * GB, "critical", 96, "4.0 GB", " available, almost full"],
    ["low at 300 GB with 18 GB free", 300 * GB, 18 * GB, "low", 94, "18 GB", " available, low space"],
    ["ok with plenty", 300 * GB, 100 * GB, "ok", null, null, ""],
    ["ok when the total is unknown", 0, 0, "ok", null, null, ""],
    ["critical on a small disk by percent", 10 * GB, 0.4 * GB, "critical", 96, "400 MB", " available, almost full"],
  ])("%s", (_, total, free, level, percent, text, spoken) => {
    expect(spaceDisplay({ total, free })).toEqual({ level, percent, free: text, spoken });
  });

  it("titles a volume with its free space when its total is known", () => {
    const v = { total: 300 * GB, free: 18 * GB } as Volume;
    expect(volumeTitle("local:///", v)).toBe("local:///\n18 GB free of 300 GB");
    expect(volumeTitle("local:///", { ...v, total: 0 })).toBe("local:///");
  });
});

const data: SidebarData = readSidebarData({
  places: [{ kind: "home", name: "Home", path: "local:///home/u" }],
  volumes: [
    { name: "System", path: "local:///", total: 100, free: 50, removable: false, kind: "system" },
    { name: "Stick", path: "local:///media/stick", total: 100, free: 2, removable: true, kind: "removable" },
    { name: "Home", path: "local:///home", total: 100, free: 1, removable: false, kind: "fixed" },
  ],
  devices: [
    {
      kind: "local",
      id: "local",
      name: "pc",
      connected: true,
      roots: [
        { kind: "volume", name: "Stick", path: "local:///media/stick" },
        { kind: "root", name: "File System", path: "local:///" },
        { kind: "home", name: "Home", path: "local:///home/u" },
      ],
    },
  ],
  can_unmount: true,
});
const bm = (path: string): Bookmark => ({ path, name: path, kind: "folder", hidden: false, style: null });

describe("locations", () => {
  it("orders the roots home, file system, others; drops home when bookmarked", () => {
    expect(localRoots(data, []).map((r) => r.kind)).toEqual(["home", "root", "volume"]);
    const roots = localRoots(data, [bm("local:///home/u")]);
    expect(roots.map((r) => [r.name, r.ejectable, r.volume?.name ?? null])).toEqual([
      ["File System", false, "System"],
      ["Stick", true, "Stick"],
    ]);
    expect(localRoots({ ...data, can_unmount: false }, [])[2].ejectable).toBe(false);
  });

  it("shows the home volume only when it is not itself a root", () => {
    expect(homeVolume(data, "local:///home/u")?.name).toBe("Home");
    expect(homeVolume(data, "local:///srv/u")).toBeNull();
  });
});

const server = (over: Partial<ServerEntry>): ServerEntry => ({
  target: "prod",
  kind: "ssh",
  name: "Prod",
  startPath: "",
  color: "red",
  saved: true,
  connected: false,
  status: "not_connected",
  lastPath: "ssh://prod/~",
  path: "ssh://prod/~",
  error: null,
  device: null,
  ...over,
});

describe("servers", () => {
  const DAV = "webdav:" + "a".repeat(64);
  it.each([
    ["ssh keeps the whole path", server({}), "ssh://prod/~"],
    [
      "webdav: the part after the root",
      server({ target: DAV, kind: "webdav", path: `webdav://${"a".repeat(64)}/docs` }),
      "/docs",
    ],
    ["webdav at its root: /", server({ target: DAV, kind: "webdav", path: `webdav://${"a".repeat(64)}` }), "/"],
  ])("path text: %s", (_, s, text) => {
    expect(serverPathText(s)).toBe(text);
  });

  it("titles and names rows with the status", () => {
    const s = server({ status: "failed" });
    expect(serverTitle(s)).toBe("Prod · Connection failed\nProd · SSH / SFTP\nssh://prod/~");
    expect(serverAccessibleName(s)).toBe("Open Prod, connection failed");
  });

  it("titles bookmarks on servers", () => {
    const hint = "Drag to reorder · Right-click for options";
    expect(bookmarkTitle("local:///x", [])).toBe(`local:///x\n${hint}`);
    expect(bookmarkTitle("ssh://prod/~/a", [server({ status: "lost" })])).toBe(
      `ssh://prod/~/a\nConnection to Prod lost\n${hint}`,
    );
    expect(bookmarkTitle("ssh://prod/~/a", [server({ status: "connected", connected: true })])).toBe(
      `ssh://prod/~/a\nOn Prod, over SSH\n${hint}`,
    );
  });
});

describe("active entry", () => {
  const entries = keyedEntries(
    [bm("local:///home/u"), bm("local:///home/u/Documents")],
    "computer:///",
    [{ path: "local:///" }, { path: "local:///home/u" }],
    [{ target: "prod" }],
  );
  it.each([
    ["exact bookmark", "local:///home/u/Documents", { key: "place:local:///home/u/Documents", current: true }],
    ["within the longest prefix", "local:///home/u/Documents/x", { key: "place:local:///home/u/Documents", current: false }],
    ["a bookmark wins a tie with a root", "local:///home/u", { key: "place:local:///home/u", current: true }],
    ["not a prefix by letters", "local:///home/uu", { key: "root:local:///", current: false }],
    ["a root ending with a slash", "local:///etc", { key: "root:local:///", current: false }],
    ["a server by its root location", "ssh://prod/~/src", { key: "server:prod", current: false }],
    ["network paths", "network:///smb", { key: "network", current: false }],
    ["a server not listed", "ssh://other/x", { key: "server:other", current: false }],
    ["nothing", "zip://a.zip::/", null],
  ])("%s", (_, path, expected) => {
    expect(activeEntry(entries, path)).toEqual(expected);
  });
});

describe("resizers and keys", () => {
  it.each([
    [420, "ArrowRight", false, 420],
    [230, "ArrowRight", true, 270],
    [165, "ArrowLeft", false, 160],
    [300, "Home", false, 232],
    [300, "Enter", false, 232],
    [300, "a", false, null],
  ])("width %d with %s (shift %s) is %s", (width, key, shift, expected) => {
    expect(widthKey(width, { key, shift })).toBe(expected);
  });

  it.each([
    [360, "ArrowDown", false, null, 370],
    [360, "ArrowDown", true, 500, 340],
    [85, "ArrowUp", true, 900, 80],
    [200, "Home", false, 900, 360],
  ])("places height %d with %s (shift %s, sidebar %s) is %d", (h, key, shift, total, expected) => {
    expect(heightKey(h, { key, shift }, total)).toBe(expected);
  });

  it("clamps dragged heights and rounds them", () => {
    expect([clampPlacesHeight(10, null), clampPlacesHeight(1000, null), clampPlacesHeight(200.6, 1000)]).toEqual([80, 440, 201]);
  });

  it.each([
    ["ArrowDown", 2, 3],
    ["ArrowDown", 9, 9],
    ["ArrowUp", 0, 0],
    ["Home", 5, 0],
    ["End", 0, 9],
    ["PageDown", 5, 9],
    ["PageUp", 9, 1],
  ])("%s from row %d goes to %d of 10", (key, at, expected) => {
    expect(rowMove(10, at, { key, alt: false, ctrl: false, meta: false, composing: false })).toBe(expected);
  });

  it("ignores keys with modifiers or while composing", () => {
    expect(rowMove(10, 2, { key: "ArrowDown", alt: true, ctrl: false, meta: false, composing: false })).toBeNull();
    expect(rowMove(10, 2, { key: "ArrowDown", alt: false, ctrl: false, meta: false, composing: true })).toBeNull();
  });
});
