import { describe, expect, it } from "vitest";

import {
  bookmarks,
  canBookmark,
  defaultCustomisation,
  edgeAt,
  hiddenBookmarks,
  isCustomised,
  moveBookmark,
  pin,
  readCustomisation,
  removeBookmark,
  setStyle,
  stepTarget,
  toggleBookmark,
  unhide,
  type PlacesCustomisation,
} from "./bookmarks";
import type { Place } from "./data";

const HOME = "local:///home/u";
const DOCS = "local:///home/u/Documents";
const TRASH = "local:///home/u/.local/share/Trash/files";
const places: Place[] = [
  { kind: "home", name: "Home", path: HOME },
  { kind: "documents", name: "Documents", path: DOCS },
  { kind: "trash", name: "Trash", path: TRASH },
  { kind: "network", name: "Network", path: "network:///" },
  { kind: "computer", name: "Computer", path: "computer:///" },
];
const custom = (c: Partial<PlacesCustomisation>): PlacesCustomisation => ({ ...defaultCustomisation(), ...c });
const paths = (c: PlacesCustomisation, withHidden = false) => bookmarks(places, c, withHidden).map((b) => b.path);

describe("visible bookmarks", () => {
  it.each([
    ["defaults: places in their order, virtual ones dropped", custom({}), [HOME, DOCS, TRASH]],
    [
      "user folders after the places",
      custom({ folders: [{ path: "local:///p", name: "p" }] }),
      [HOME, DOCS, TRASH, "local:///p"],
    ],
    ["order first, then the rest", custom({ order: [TRASH, "local:///gone", HOME] }), [TRASH, HOME, DOCS]],
    ["hidden dropped", custom({ hidden: [DOCS] }), [HOME, TRASH]],
    ["a folder that is a place is not doubled", custom({ folders: [{ path: HOME, name: "x" }] }), [HOME, DOCS, TRASH]],
    [
      "virtual paths never shown, even as folders",
      custom({ folders: [{ path: "network:///", name: "n" }] }),
      [HOME, DOCS, TRASH],
    ],
  ])("%s", (_, c, expected) => {
    expect(paths(c)).toEqual(expected);
  });

  it("names and styles apply; hidden ones listed when asked", () => {
    const c = custom({ names: { [DOCS]: "Papers" }, hidden: [HOME], styles: { [DOCS]: { icon: "star" } } });
    const shown = bookmarks(places, c);
    expect(shown.find((b) => b.path === DOCS)).toMatchObject({ name: "Papers", style: { icon: "star" } });
    expect(hiddenBookmarks(places, c).map((b) => b.path)).toEqual([HOME]);
    expect(paths(c, true)).toEqual([HOME, DOCS, TRASH]);
  });

  it("reads stored forms, dropping repeats and blanks", () => {
    const read = readCustomisation({
      order: ["a", "a", " ", 3],
      hidden: [],
      folders: [{ path: "local:///x", name: "x" }, { path: "local:///x", name: "y" }, "local:///old/y"],
      names: { a: "A", b: " " },
    });
    expect(read).toEqual({
      order: ["a"],
      hidden: [],
      folders: [
        { path: "local:///x", name: "x" },
        { path: "local:///old/y", name: "y" },
      ],
      names: { a: "A" },
    });
    expect(readCustomisation(null)).toEqual(defaultCustomisation());
  });
});

describe("pinning", () => {
  const P = { path: "local:///proj", name: "proj" };
  const Q = { path: "local:///q", name: "q" };

  it.each([
    ["one new folder", custom({}), [P], null, "Added proj to Bookmarks", [HOME, DOCS, TRASH, P.path]],
    ["several new folders", custom({}), [P, Q], null, "Added 2 folders to Bookmarks", [HOME, DOCS, TRASH, P.path, Q.path]],
    [
      "one already shown (its bookmark name)",
      custom({ names: { [HOME]: "Me" } }),
      [{ path: HOME, name: "u" }],
      null,
      "Me is already in Bookmarks",
      [HOME, DOCS, TRASH],
    ],
    [
      "several already shown",
      custom({}),
      [
        { path: HOME, name: "u" },
        { path: DOCS, name: "D" },
      ],
      null,
      "These folders are already in Bookmarks",
      [HOME, DOCS, TRASH],
    ],
    [
      "at a position, before",
      custom({}),
      [P],
      { path: DOCS, edge: "before" as const },
      "Added proj to Bookmarks",
      [HOME, P.path, DOCS, TRASH],
    ],
    [
      "at a position, after",
      custom({}),
      [P, Q],
      { path: HOME, edge: "after" as const },
      "Added 2 folders to Bookmarks",
      [HOME, P.path, Q.path, DOCS, TRASH],
    ],
    ["the trash is refused", custom({}), [{ path: TRASH, name: "T" }], null, null, [HOME, DOCS, TRASH]],
    [
      "nothing new at a position only moves, silently",
      custom({}),
      [{ path: DOCS, name: "D" }],
      { path: HOME, edge: "before" as const },
      null,
      [DOCS, HOME, TRASH],
    ],
    [
      "position among the added is ignored",
      custom({}),
      [P],
      { path: P.path, edge: "before" as const },
      "Added proj to Bookmarks",
      [HOME, DOCS, TRASH, P.path],
    ],
    ["virtual locations are refused", custom({}), [{ path: "computer:///", name: "c" }], null, null, [HOME, DOCS, TRASH]],
  ])("%s", (_, c, folders, position, message, order) => {
    const change = pin(places, c, folders, position);
    expect(change.message).toBe(message);
    expect(paths(change.next)).toEqual(order);
  });

  it("a removed folder added again leaves hidden and keeps its place in the order", () => {
    let c = pin(places, custom({}), [P]).next;
    c = pin(places, c, [Q]).next;
    const removed = removeBookmark(places, c, P.path);
    expect(removed.message).toBe("Removed proj from Bookmarks");
    expect(paths(removed.next)).toEqual([HOME, DOCS, TRASH, Q.path]);
    const again = pin(places, removed.next, [P]);
    expect(again.next.hidden).toEqual([]);
    expect(again.message).toBe("Added proj to Bookmarks");
    expect(paths(again.next)).toEqual([HOME, DOCS, TRASH, P.path, Q.path]);
    expect(again.next.folders.filter((f) => f.path === P.path)).toHaveLength(1);
    expect(unhide(removed.next, P.path).hidden).toEqual([]);
  });

  it("toggles: removes a shown bookmark, else adds at the end; trash and virtual refused", () => {
    expect(toggleBookmark(places, custom({}), { path: DOCS, name: "D" })?.next.hidden).toEqual([DOCS]);
    expect(paths(toggleBookmark(places, custom({}), P)!.next)).toEqual([HOME, DOCS, TRASH, P.path]);
    expect(toggleBookmark(places, custom({}), { path: TRASH, name: "T" })).toBeNull();
    expect(toggleBookmark(places, custom({}), { path: "network:///", name: "N" })).toBeNull();
    expect(canBookmark(HOME, places)).toBe(true);
  });
});

describe("moving", () => {
  it.each([
    ["after the next", DOCS, { path: TRASH, edge: "after" as const }, [HOME, TRASH, DOCS]],
    ["before the first", TRASH, { path: HOME, edge: "before" as const }, [TRASH, HOME, DOCS]],
    ["onto itself: nothing", DOCS, { path: DOCS, edge: "before" as const }, null],
    ["onto an unknown path: nothing", DOCS, { path: "local:///nope", edge: "after" as const }, null],
    ["to where it already is: nothing", DOCS, { path: HOME, edge: "after" as const }, null],
  ])("%s", (_, path, target, expected) => {
    const next = moveBookmark(places, custom({}), path, target);
    expect(next === null ? null : paths(next)).toEqual(expected);
  });

  it("keyboard steps go before the previous and after the next", () => {
    const shown = bookmarks(places, custom({}));
    expect(stepTarget(shown, DOCS, -1)).toEqual({ path: HOME, edge: "before" });
    expect(stepTarget(shown, DOCS, 1)).toEqual({ path: TRASH, edge: "after" });
    expect(stepTarget(shown, HOME, -1)).toBeNull();
  });

  it("the upper half of a row is before", () => {
    expect([edgeAt(104, 100, 28), edgeAt(114, 100, 28), edgeAt(127, 100, 28)]).toEqual(["before", "after", "after"]);
  });
});

describe("customisation", () => {
  it("styles without icon and colour are removed; anything set counts as customised", () => {
    const c = setStyle(custom({}), DOCS, { icon: "star" });
    expect(c.styles).toEqual({ [DOCS]: { icon: "star" } });
    expect(isCustomised(c)).toBe(true);
    const cleared = setStyle(c, DOCS, {});
    expect(cleared.styles).toEqual({});
    expect(isCustomised(cleared)).toBe(false);
    expect(isCustomised(custom({ names: { a: "b" } }))).toBe(true);
  });
});
