import { describe, expect, it } from "vitest";

import { file, pane, tab } from "../test/records";
import { HeldElements, liveFields, sameBesidesListing, samePaneBesidesListing } from "./held";

describe("parts held while only a tab's listing changes", () => {
  const base = tab("t1", 1, {
    current_path: "local:///data",
    crumbs: [{ path: "local:///data", name: "data" }],
    back: ["local:///"],
  });

  it("tells a streaming snapshot from a change the bars show", () => {
    const streamed = { ...base, revision: 2, loading: true, files: [file("/data/a")], back: [...base.back] };
    expect(sameBesidesListing(base, streamed)).toBe(true);
    const changes: [string, Partial<typeof base>][] = [
      ["location", { current_path: "local:///other" }],
      ["title", { title: "other" }],
      ["history", { back: [] }],
      ["forward history", { forward: ["local:///x"] }],
      ["crumbs", { crumbs: [] }],
      ["unavailable", { unavailable: { kind: "other", service: "local", message: "gone" } as never }],
      ["needs a listing", { needs_listing: true }],
    ];
    for (const [what, change] of changes) expect(sameBesidesListing(base, { ...streamed, ...change }), what).toBe(false);
  });

  it("tells a pane whose tabs only stream in from a pane that changed", () => {
    const other = tab("t2", 1);
    const held = pane("left", 3, [base, other]);
    const streamed = { ...held, tabs: [{ ...base, revision: 2, loading: true, files: [file("/data/a")] }, other] };
    expect(samePaneBesidesListing(held, streamed)).toBe(true);
    const changes: [string, typeof held][] = [
      ["another tab shown", { ...streamed, active_tab_id: "t2" }],
      ["a tab moved", { ...streamed, tabs: [other, streamed.tabs[0]] }],
      ["a tab closed", { ...streamed, tabs: [streamed.tabs[0]] }],
      ["a tab's title", { ...streamed, tabs: [streamed.tabs[0], { ...other, title: "renamed" }] }],
    ];
    for (const [what, next] of changes) expect(samePaneBesidesListing(held, next), what).toBe(false);
  });

  it("keeps the tab record and the element while nothing they show changed", () => {
    const held = new HeldElements();
    expect(held.tab(base)).toBe(base);
    const streamed = { ...base, revision: 2, files: [file("/data/a")] };
    expect(held.tab(streamed)).toBe(base);
    const moved = { ...streamed, current_path: "local:///elsewhere" };
    expect(held.tab(moved)).toBe(moved);

    let made = 0;
    const make = () => `element ${++made}`;
    expect(held.get("left", [base, 1], make)).toBe("element 1");
    expect(held.get("left", [base, 1], make)).toBe("element 1");
    expect(held.get("right", [base, 1], make)).toBe("element 2");
    expect(held.get("left", [moved, 1], make)).toBe("element 3");
    expect(held.get("left", [moved, 2], make)).toBe("element 4");

    held.retainTabs([]);
    expect(held.tab(streamed)).toBe(streamed);
  });
});

describe("fields read at the time they are read", () => {
  it("reads each field, by name or by spreading, from the record held at that time", () => {
    const ref: { current: { label: string; run?: () => string } } = { current: { label: "first", run: () => "first" } };
    const live = liveFields(ref);
    ref.current = { label: "second" };
    expect(live.label).toBe("second");
    expect(live.run).toBeUndefined();
    expect("run" in live).toBe(false);
    expect({ ...live }).toEqual({ label: "second" });
    ref.current = { label: "third", run: () => "third" };
    const spread = { ...live, extra: 1 };
    expect(Object.keys(spread)).toEqual(["label", "run", "extra"]);
    expect(spread.run?.()).toBe("third");
  });
});
