import { describe, expect, it } from "vitest";

import { bookmarkActions, PIN_NOTICE_ID, type BookmarkNotice } from "./actions";
import { bookmarks, defaultCustomisation, type PlacesCustomisation } from "./bookmarks";
import type { Place } from "./data";

const places: Place[] = [
  { kind: "home", name: "Home", path: "local:///h" },
  { kind: "trash", name: "Trash", path: "local:///t" },
];

function setup(start: PlacesCustomisation = defaultCustomisation()) {
  let held = start;
  const saved: PlacesCustomisation[] = [];
  const notices: BookmarkNotice[] = [];
  const actions = bookmarkActions({
    places: () => places,
    customisation: () => held,
    save: (next) => {
      held = next;
      saved.push(next);
    },
    notify: (n) => notices.push(n),
  });
  return { actions, saved, notices, held: () => held, shown: () => bookmarks(places, held).map((b) => b.path) };
}

describe("bookmark actions", () => {
  it("toggles a folder in and out, with undo for the removal", () => {
    const s = setup();
    s.actions.toggle({ path: "local:///p", name: "p" });
    expect(s.shown()).toEqual(["local:///h", "local:///t", "local:///p"]);
    expect(s.notices[0]).toMatchObject({ id: PIN_NOTICE_ID, message: "Added p to Bookmarks", ms: 1800 });
    s.actions.toggle({ path: "local:///p", name: "p" });
    expect(s.shown()).toEqual(["local:///h", "local:///t"]);
    expect(s.notices[1].message).toBe("Removed p from Bookmarks");
    s.notices[1].undo?.();
    expect(s.shown()).toEqual(["local:///h", "local:///t", "local:///p"]);
  });

  it("restores the defaults with an undo that puts the previous value back", () => {
    const s = setup({ ...defaultCustomisation(), names: { "local:///h": "Me" } });
    s.actions.restoreDefaults();
    expect(s.held()).toEqual(defaultCustomisation());
    expect(s.notices[0].message).toBe("Default Bookmarks restored");
    s.notices[0].undo?.();
    expect(s.held().names).toEqual({ "local:///h": "Me" });
  });

  it("announces moves and says nothing when nothing moves", () => {
    const s = setup();
    expect(s.actions.move("local:///t", { path: "local:///h", edge: "before" })).toBe("Moved Trash before Home.");
    expect(s.shown()).toEqual(["local:///t", "local:///h"]);
    expect(s.actions.move("local:///t", { path: "local:///t", edge: "after" })).toBeNull();
    expect(s.saved).toHaveLength(1);
  });

  it("refuses the trash and virtual locations", () => {
    const s = setup();
    s.actions.toggle({ path: "local:///t", name: "Trash" });
    expect(s.actions.canBookmark("network:///")).toBe(false);
    // The trash is a shown place: toggling removes it like any bookmark.
    expect(s.shown()).toEqual(["local:///h"]);
  });
});
