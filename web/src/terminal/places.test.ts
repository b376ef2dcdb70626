import { describe, expect, it } from "vitest";

import { otherPlacement, placedPanels, placementLabel } from "./places";

describe("where bottom panels are drawn", () => {
  const shown = { left: "L", right: "R" };
  it.each([
    { why: "one pane: below the active pane only", placement: "pane", split: false, active: "right", want: ["right:R"] },
    {
      why: "split, below each pane: the right pane's tab draws below the right pane while the left is active",
      placement: "pane",
      split: true,
      active: "left",
      want: ["left:L", "right:R"],
    },
    { why: "full width: one panel, the active pane's tab", placement: "full", split: true, active: "right", want: ["full:R"] },
    { why: "full width in one pane", placement: "full", split: false, active: "left", want: ["full:L"] },
  ] as const)("$why", ({ placement, split, active, want }) => {
    expect(placedPanels(placement, split, active, shown).map((p) => `${p.place}:${p.tabId}`)).toEqual(want);
  });

  it("draws nothing for a pane without a shown tab", () => {
    expect(placedPanels("full", true, "left", { left: null, right: "R" })).toEqual([]);
    expect(placedPanels("pane", true, "left", { left: null, right: "R" })).toEqual([
      { place: "right", side: "right", tabId: "R" },
    ]);
  });

  it("names the switch after the other placement", () => {
    expect(placementLabel("pane")).toBe("Move below both panes");
    expect(placementLabel("full")).toBe("Move below each pane");
    expect(otherPlacement(otherPlacement("pane"))).toBe("pane");
  });
});
