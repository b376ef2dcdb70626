// The interface scale: the web view's zoom in percent, stepping by 10 from 80 to 200.

const MIN_SCALE = 80;
const MAX_SCALE = 200;
export const DEFAULT_SCALE = 100;
const SCALE_STEP = 10;

export const SCALE_STEPS: readonly number[] = Array.from(
  { length: (MAX_SCALE - MIN_SCALE) / SCALE_STEP + 1 },
  (_, i) => MIN_SCALE + i * SCALE_STEP,
);

// One step up; nothing at the top.
export function scaleUp(current: number): number {
  return SCALE_STEPS.find((s) => s > current) ?? Math.min(current, MAX_SCALE);
}

// One step down; nothing at the bottom.
export function scaleDown(current: number): number {
  return [...SCALE_STEPS].reverse().find((s) => s < current) ?? Math.max(current, MIN_SCALE);
}

export function canEnlarge(current: number): boolean {
  return current < MAX_SCALE;
}

export function canShrink(current: number): boolean {
  return current > MIN_SCALE;
}
