// The crumbs as the path bar draws them, folded step by step until they fit its width: the width is
// watched, and after a drawing that overflows the step that fits is worked out from the crumbs' widths.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { fitFoldStep, foldSteps, layoutCrumbs, shownCrumbs } from "./crumbs";
import type { PathBarProps } from "./PathBar";

// The room an element takes together with the `count` - 1 siblings after it: from its left edge to
// the left edge of the next one, or to the right edge of the last.
function roomOf(el: HTMLElement, count: number): number {
  let last: Element = el;
  for (let i = 1; i < count && last.nextElementSibling; i += 1) last = last.nextElementSibling;
  const next = last.nextElementSibling;
  const left = el.getBoundingClientRect().left;
  return (next ? next.getBoundingClientRect().left : last.getBoundingClientRect().right) - left;
}

// The room each of the `count` unfolded crumbs takes with its separator; null when the crumbs drawn
// are not those.
function crumbWidths(el: HTMLElement, count: number): number[] | null {
  const items = el.children;
  if (items.length !== 2 * count) return null;
  return Array.from({ length: count }, (_, i) => roomOf(items[2 * i] as HTMLElement, 2));
}

export function useCrumbFolding(p: PathBarProps) {
  const { tab } = p;
  const ghosts = p.ghosts ?? [];
  const shown = useMemo(() => shownCrumbs(tab.crumbs, ghosts, p.places), [tab.crumbs, ghosts, p.places]);
  const ghostCount = shown.filter((c) => c.ghost).length;
  const realCount = shown.length - ghostCount;
  const steps = foldSteps(realCount, ghostCount);

  const barRef = useRef<HTMLDivElement>(null);
  const crumbsRef = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [fold, setFold] = useState({ key: "", step: 0 });

  // The count restarts whenever the width, the names or the ghosts change.
  const foldKey = `${width}\u0001${shown.map((c) => c.label).join("\u0000")}\u0001${ghosts.map((g) => g.path).join("\u0000")}`;
  const step = fold.key === foldKey ? fold.step : 0;
  const layout = layoutCrumbs(realCount, ghostCount, step);

  useEffect(() => {
    const bar = barRef.current;
    if (!bar || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(Math.round(bar.getBoundingClientRect().width)));
    observer.observe(bar);
    setWidth(Math.round(bar.getBoundingClientRect().width));
    return () => observer.disconnect();
  }, [p.editing]);

  // The room of the folded crumbs' button with its separator, as last drawn (0 until then).
  const foldedWidth = useRef(0);

  // After a drawing whose crumbs overflow by more than 1 pixel: unfolded, the step that fits is found
  // from the crumbs' widths at once; folded (a guess that fell short, the squeeze) one more step. Then
  // the crumbs are scrolled to their end.
  useLayoutEffect(() => {
    const el = crumbsRef.current;
    if (!el || p.editing) return;
    const overflow = el.scrollWidth - el.clientWidth;
    const button = el.querySelector<HTMLElement>('[data-testid="crumb-folded"]');
    if (button) foldedWidth.current = roomOf(button, 2);
    if (step < steps && overflow > 1) {
      const widths = step === 0 ? crumbWidths(el, shown.length) : null;
      // Until the button was drawn once, it is taken as no wider than a separator, so that a guess
      // never folds a crumb too many.
      const folded = foldedWidth.current || (widths ? roomOf(el.children[1] as HTMLElement, 1) : 0);
      const next = widths ? fitFoldStep(realCount, ghostCount, widths, folded, overflow) : step + 1;
      setFold({ key: foldKey, step: Math.max(step + 1, next) });
      return;
    }
    el.scrollLeft = el.scrollWidth;
  }, [foldKey, step, steps, p.editing, tab.current_path, shown.length, realCount, ghostCount]);

  return { shown, layout, step, barRef, crumbsRef };
}
