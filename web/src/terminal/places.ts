// Where the window draws bottom panels: below each shown pane (placement "pane"), or once, below both
// panes, for the active pane's shown tab (placement "full"). A tab's terminal is drawn only in its
// tab's panel, so these places are also where terminals are drawn.
import type { PaneId } from "../state/types";

export type Placement = "pane" | "full";
type PanelPlace = PaneId | "full";

interface PlacedPanel {
  place: PanelPlace;
  // The pane whose shown tab the panel belongs to.
  side: PaneId;
  tabId: string;
}

export function placedPanels(
  placement: Placement,
  split: boolean,
  active: PaneId,
  shown: Readonly<Record<PaneId, string | null | undefined>>,
): PlacedPanel[] {
  if (placement === "full") {
    const tabId = shown[active];
    return tabId ? [{ place: "full", side: active, tabId }] : [];
  }
  const sides: PaneId[] = split ? ["left", "right"] : [active];
  return sides.flatMap((side) => {
    const tabId = shown[side];
    return tabId ? [{ place: side, side, tabId }] : [];
  });
}

export const otherPlacement = (p: Placement): Placement => (p === "full" ? "pane" : "full");

// The label of the panel's button that switches the placement (offered in split view).
export const placementLabel = (p: Placement): string => (p === "full" ? "Move below each pane" : "Move below both panes");
