import { describe, expect, it, vi } from "vitest";

import type { Capabilities, TabState } from "../ipc/commands.gen";
import { otherPaneReason, type TransferContext } from "./actions";
import { canDropOn, planDrop, shownEffect, type EntryDrag, type PlaceFacts } from "./dnd";
import { edgeStep } from "./dragEvents";

const entry = (path: string, parent: string, is_dir = false) => ({
  key: path.split("/").pop()!,
  path,
  parent,
  is_dir,
  name: path.split("/").pop()!,
});

const drag = (canMove = true): EntryDrag => ({
  paneId: "left",
  tabId: "t1",
  canMove,
  entries: [entry("local:///src/a.txt", "local:///src"), entry("local:///src/dir", "local:///src", true)],
});

const facts = (writable: Record<string, boolean> = {}, connected = false): PlaceFacts => ({
  reachable: (l) => l.startsWith("local://") || (l.startsWith("ssh://") && connected),
  writable: (l) => writable[l],
});

describe("where entries may be dropped", () => {
  it.each([
    ["another local folder", "local:///dest", {}, false, true],
    ["the folder they lie in", "local:///src", {}, false, false],
    ["one of the dragged folders itself", "local:///src/dir", {}, false, false],
    ["a folder known to be read-only", "local:///ro", { "local:///ro": false }, false, false],
    ["a folder of a connected server", "ssh://host/x", {}, true, true],
    ["a folder of a server whose connection is lost", "ssh://host/x", {}, false, false],
    ["a folder inside an archive", "zip:///a.zip::/x", {}, false, false],
  ])("%s", (_, location, writable, connected, can) => {
    expect(canDropOn(drag(), location, facts(writable as Record<string, boolean>, connected))).toBe(can);
  });

  it("needs a drag", () => {
    expect(canDropOn(null, "local:///dest", facts())).toBe(false);
  });
});

describe("copy or move", () => {
  it("shows copy from a read-only source and to another server, else what same_volume answers", () => {
    const ask = vi.fn();
    expect(shownEffect(drag(false), "local:///dest", true, ask)).toBe("copy");
    expect(shownEffect(drag(), "ssh://host/x", true, ask)).toBe("copy");
    expect(ask).not.toHaveBeenCalled();
    expect(shownEffect(drag(), "local:///dest", undefined, ask)).toBe("copy");
    expect(ask).toHaveBeenCalledOnce();
    expect(shownEffect(drag(), "local:///dest", true, ask)).toBe("move");
    expect(shownEffect(drag(), "local:///usb", false, ask)).toBe("copy");
  });

  it.each([
    ["the same disk moves", "local:///dest", null, true, true, "cut"],
    ["another disk copies", "local:///usb", null, true, false, "copy"],
    ["an SSH server copies", "ssh://host/x", null, true, true, "copy"],
    ["a drag that allows only copy copies", "local:///dest", "copy", true, true, "copy"],
    ["a drag that allows only move moves, even across disks", "local:///usb", "move", true, false, "cut"],
    ["a read-only source copies", "local:///dest", null, false, true, "copy"],
  ] as const)("%s", async (_, location, forced, canMove, same, operation) => {
    const sameVolume = vi.fn(async () => same);
    const plan = await planDrop(drag(canMove), location, forced, facts({}, true), sameVolume);
    expect(plan?.operation).toBe(operation);
    expect(plan?.entries.map((e) => e.key)).toEqual(["a.txt", "dir"]);
  });

  it("drops only the entries not already in the destination, and nothing onto a dragged folder", async () => {
    const mixed: EntryDrag = { ...drag(), entries: [entry("local:///a/x", "local:///a"), entry("local:///b/y", "local:///b")] };
    const plan = await planDrop(mixed, "local:///a", null, facts(), async () => true);
    expect(plan?.entries.map((e) => e.key)).toEqual(["y"]);
    expect(await planDrop(drag(), "local:///src/dir", null, facts(), async () => true)).toBeNull();
    // A failed same_volume question copies.
    const failed = await planDrop(drag(), "local:///dest", null, facts(), () => Promise.reject(new Error("gone")));
    expect(failed?.operation).toBe("copy");
  });
});

const caps = (write: boolean): Capabilities => ({
  write,
  rename: true,
  trash: true,
  restore_trash: true,
  replace: true,
  open_external: true,
  preview: true,
  terminal: true,
  shell: true,
  permissions: true,
});
const tab = (path: string, write = true, unavailable = false): TabState => ({
  id: path,
  revision: 1,
  loading: false,
  needs_listing: false,
  current_path: path,
  unavailable: unavailable ? { kind: "other", service: null, message: "gone" } : null,
  title: path,
  crumbs: [],
  capabilities: caps(write),
  files: [],
  back: [],
  forward: [],
});

describe("transfers to the other pane", () => {
  const selected = [
    {
      name: "a",
      path: "local:///src/a",
      is_dir: true,
      is_symlink: false,
      hidden: false,
      size: 0,
      modified: null,
      mode: null,
      child_count: null,
    },
  ];
  const ctx = (patch: Partial<TransferContext>): TransferContext => ({
    tab: tab("local:///src"),
    selected,
    target: null,
    inTrash: false,
    trashName: "Trash",
    split: true,
    destination: tab("local:///dest"),
    destinationInTrash: false,
    ...patch,
  });

  it.each([
    ["allowed", {}, false, null],
    ["no split view", { split: false }, false, "The other pane is closed"],
    ["an unavailable source", { tab: tab("local:///src", true, true) }, false, "This folder is unavailable"],
    ["the trash", { inTrash: true }, false, "Items in the Trash can only be restored or deleted"],
    ["the drives overview", { tab: tab("computer:///") }, false, "Drives cannot be copied or moved"],
    ["nothing selected", { selected: [] }, false, "Nothing is selected"],
    [
      "an unavailable destination",
      { destination: tab("local:///dest", true, true) },
      false,
      "The other pane's folder is unavailable",
    ],
    ["the trash in the other pane", { destinationInTrash: true }, false, "The other pane is showing the Trash"],
    ["the same folder", { destination: tab("local:///src") }, false, "Both panes show this folder"],
    ["the selected folder itself", { destination: tab("local:///src/a") }, false, "The other pane is showing a selected folder"],
    ["a move from a read-only folder", { tab: tab("local:///src", false) }, true, "This location is read-only"],
    ["a copy from a read-only folder", { tab: tab("local:///src", false) }, false, null],
    ["a read-only destination", { destination: tab("local:///dest", false) }, false, "The other pane's folder is read-only"],
  ] as const)("%s", (_, patch, move, reason) => {
    expect(otherPaneReason(ctx(patch as Partial<TransferContext>), move)).toBe(reason);
  });
});

describe("scrolling while dragging", () => {
  it.each([
    ["at the top edge", 100, -22],
    ["half into the top zone", 120, -11],
    ["outside the zones", 200, 0],
    ["just inside the bottom edge", 499, 22],
    ["at the bottom zone's inner border", 460, 0],
  ])("%s", (_, at, step) => {
    // An element from 100 to 500: zones of 40 px.
    expect(edgeStep(at, 100, 400)).toBe(step);
  });

  it("uses a quarter of a small element as its zone", () => {
    expect(edgeStep(10, 0, 80)).toBe(-Math.ceil(22 * (1 - 10 / 20)));
  });
});
