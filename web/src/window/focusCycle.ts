// Moving the focus between the areas of the window (F6 and Shift+F6): the active pane's view, its path
// bar, its search, its top bar, its tab strip, its command bar and the sidebar, in that order. Each area
// remembers the element that had the focus when it was left.

export interface FocusArea {
  id: string;
  // The area's element; null when the area does not exist now.
  element: HTMLElement | null;
  // The element to focus when nothing is remembered (the selected tab, the current sidebar row).
  preferred?: () => HTMLElement | null;
  // Takes the focus in its own way (the view; the path bar starts typing a location).
  enter?: () => void;
}

// The index of the area to go to from `current` (-1: none holds the focus), wrapping around.
function stepArea(count: number, current: number, direction: 1 | -1): number {
  if (count === 0) return -1;
  if (current < 0) return direction === 1 ? 0 : count - 1;
  return (current + direction + count) % count;
}

const FOCUSABLE =
  'input:not([disabled]), button:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function displayed(el: HTMLElement): boolean {
  return el.isConnected && el.getClientRects().length > 0;
}

function usable(el: HTMLElement | null | undefined, area: HTMLElement): el is HTMLElement {
  return !!el && area.contains(el) && displayed(el) && !el.closest("[inert]") && !(el as HTMLButtonElement).disabled;
}

export class FocusCycle {
  private readonly remembered = new Map<string, HTMLElement>();

  // Moves the focus to the next (1) or previous (-1) area of `areas` (in their order).
  move(all: readonly FocusArea[], direction: 1 | -1): void {
    const areas = all.filter((a): a is FocusArea & { element: HTMLElement } => !!a.element && displayed(a.element));
    const focused = document.activeElement as HTMLElement | null;
    // Areas inside others come first in the order, so the first that holds the focus is the closest.
    const current = focused ? areas.findIndex((a) => a.element.contains(focused)) : -1;
    if (current >= 0 && focused) this.remembered.set(areas[current].id, focused);
    const at = stepArea(areas.length, current, direction);
    if (at < 0) return;
    const area = areas[at];
    if (area.enter) {
      area.enter();
      return;
    }
    const el = area.element;
    const held = this.remembered.get(area.id);
    const target = usable(held, el)
      ? held
      : (area.preferred?.() ?? null) || (el.tabIndex >= 0 ? el : null) || el.querySelector<HTMLElement>(FOCUSABLE);
    target?.focus({ preventScroll: true });
  }
}
