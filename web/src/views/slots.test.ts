import { describe, expect, it } from "vitest";

import { Slots } from "./slots";

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, k) => from + k);

describe("slots of drawn entries", () => {
  it("keeps the slots of entries that stay, gives the freed ones to entries that come, and never shares one", () => {
    const slots = new Slots();
    // Scrolling down a row of 4 at a time, up again, a jump far away, and the cursor drawn outside.
    const frames = [range(0, 11), range(4, 15), range(8, 19), range(4, 15), range(5000, 5011), [...range(5004, 5015), 2]];
    let before = new Map<number, number>();
    for (const drawn of frames) {
      const slotOf = slots.next(drawn);
      const now = new Map(drawn.map((i) => [i, slotOf(i)]));
      expect(new Set(now.values()).size).toBe(drawn.length);
      for (const [i, slot] of now) if (before.has(i)) expect(slot).toBe(before.get(i));
      // No more slots than the most entries ever drawn at once.
      for (const slot of now.values()) expect(slot).toBeLessThan(13);
      before = now;
    }
  });

  it("hands an entry coming into sight a slot one that left had", () => {
    const slots = new Slots();
    const first = slots.next(range(0, 3));
    const gone = first(0);
    const next = slots.next(range(1, 4));
    expect(next(4)).toBe(gone);
    expect([1, 2, 3].map(next)).toEqual([1, 2, 3].map(first));
  });
});
