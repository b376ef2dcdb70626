// The window's own small rules: the splitter between the two panes, pane zoom, Ctrl+wheel zooming, the
// status bar text and the window title.
import { MAX_ZOOM } from "../prefs/defaults";

// ---- the splitter ---------------------------------------------------------------------------------

const SPLIT_MIN = 0.15;
const SPLIT_MAX = 0.85;
const SPLIT_DEFAULT = 0.5;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// The ratio while dragging: 220 pixels of the area's width (at least 0.15, at most 0.5) stay on each side.
export function dragRatio(pointerX: number, areaLeft: number, areaWidth: number): number {
  if (areaWidth <= 0) return SPLIT_DEFAULT;
  const bound = clamp(220 / areaWidth, SPLIT_MIN, 0.5);
  return clamp((pointerX - areaLeft) / areaWidth, bound, 1 - bound);
}

// The ratio after a key on the splitter, or null when the key is not the splitter's.
export function keyRatio(
  ratio: number,
  key: string,
  mods: { shift: boolean; ctrl: boolean; alt: boolean; meta: boolean },
): number | null {
  if (mods.ctrl || mods.alt || mods.meta) return null;
  if (key === "Home" || key === "Enter") return SPLIT_DEFAULT;
  const step = mods.shift ? 0.1 : 0.02;
  if (key === "ArrowLeft") return clamp(ratio - step, SPLIT_MIN, SPLIT_MAX);
  if (key === "ArrowRight") return clamp(ratio + step, SPLIT_MIN, SPLIT_MAX);
  return null;
}

// ---- zoom -------------------------------------------------------------------------------------------

export function zoomBy(zoom: number, delta: number): number {
  return clamp(Math.round(zoom) + delta, 0, MAX_ZOOM);
}

// Ctrl+wheel: deltas are summed (a line counts 16 pixels); the sum restarts when the pane or the
// direction changes; each 40 reached zooms one step (wheel up: in).
export interface WheelSum {
  pane: string | null;
  sum: number;
}

export function wheelZoom(held: WheelSum, pane: string, deltaY: number, lines: boolean): { next: WheelSum; steps: number } {
  const d = lines ? deltaY * 16 : deltaY;
  let sum = held.pane === pane && Math.sign(held.sum) === Math.sign(d) ? held.sum + d : d;
  let steps = 0;
  while (Math.abs(sum) >= 40) {
    steps += sum < 0 ? 1 : -1;
    sum = 0;
  }
  return { next: { pane, sum }, steps };
}
