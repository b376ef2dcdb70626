// Geometry of the tab list: overflow, the scroll buttons, bringing the selected tab into view, widening
// a tab whose title is cut, and moving between tabs with the keyboard. Pure functions over numbers the
// component measures.

// The list overflows when its content is more than 1 pixel wider than it.
export function overflows(scrollWidth: number, clientWidth: number): boolean {
  return scrollWidth - clientWidth > 1;
}

export function atStart(scrollLeft: number): boolean {
  return scrollLeft <= 1;
}

export function atEnd(scrollLeft: number, scrollWidth: number, clientWidth: number): boolean {
  return scrollWidth - clientWidth - scrollLeft <= 1;
}

export function scrollStep(clientWidth: number): number {
  return Math.max(160, clientWidth * 0.8);
}

// The scroll position that brings the whole tab (its offset within the content and width) into view
// by the least amount. A tab wider than the list is aligned at its start.
export function scrollToShow(scrollLeft: number, clientWidth: number, tabLeft: number, tabWidth: number): number {
  if (tabLeft < scrollLeft || tabWidth > clientWidth) return tabLeft;
  if (tabLeft + tabWidth > scrollLeft + clientWidth) return tabLeft + tabWidth - clientWidth;
  return scrollLeft;
}

export interface Widening {
  extra: number;
  // How far the widened tab moves left to stay within the list.
  shift: number;
}

// Widening a tab whose title is cut: by min(56, the title's hidden width, list width − tab width),
// shifted left when it would end beyond the list's right edge (but never beyond its left edge).
// Positions are in the same coordinates (e.g. the viewport). Null when there is nothing to widen.
export function widening(
  titleScrollWidth: number,
  titleClientWidth: number,
  tab: { left: number; width: number },
  list: { left: number; width: number },
): Widening | null {
  const hidden = titleScrollWidth - titleClientWidth;
  const extra = Math.min(56, hidden, list.width - tab.width);
  if (!(extra > 0)) return null;
  const over = tab.left + tab.width + extra - (list.left + list.width);
  const room = Math.max(0, tab.left - list.left);
  return { extra, shift: Math.max(0, Math.min(over, room)) };
}

// The tab a key moves to, or null when the key does not move (modifiers other than Shift keep it).
export function keyTarget(
  key: string,
  index: number,
  count: number,
  mods: { ctrlKey: boolean; metaKey: boolean; altKey: boolean },
): number | null {
  if (mods.ctrlKey || mods.metaKey || mods.altKey || count === 0) return null;
  switch (key) {
    case "ArrowLeft":
      return (index - 1 + count) % count;
    case "ArrowRight":
      return (index + 1) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}
