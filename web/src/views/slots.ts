// The drawn entries' elements are kept in slots: an entry that stays in sight keeps its slot, and one
// that comes into sight takes the slot of one that went. So scrolling changes the texts and places of
// a few elements instead of making new ones (an entry's icon, with its shapes and styles, stays as it
// is while the new entry has the same kind).
export class Slots {
  private held = new Map<number, number>();
  private count = 0;

  // The slot of each of the drawn indices, distinct for distinct indices.
  next(drawn: readonly number[]): (index: number) => number {
    const before = this.held;
    const now = new Map<number, number>();
    const taken = new Set<number>();
    for (const i of drawn) {
      const slot = before.get(i);
      if (slot !== undefined && !now.has(i)) {
        now.set(i, slot);
        taken.add(slot);
      }
    }
    const free: number[] = [];
    for (const slot of before.values()) if (!taken.has(slot)) free.push(slot);
    for (const i of drawn) {
      if (now.has(i)) continue;
      const slot = free.pop() ?? this.count++;
      now.set(i, slot);
    }
    this.held = now;
    return (index) => now.get(index)!;
  }
}
