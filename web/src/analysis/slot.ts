// One open dialog at a time, opened from anywhere and shown by its host: each opening gets a fresh id
// (so that the host mounts a fresh dialog) and closing empties the slot.
import { useSyncExternalStore } from "react";

interface DialogSlot<T> {
  open(request: T): void;
  close(): void;
  // The open request with its id, for the host.
  use(): (T & { id: number }) | null;
}

export function dialogSlot<T extends object>(): DialogSlot<T> {
  let current: (T & { id: number }) | null = null;
  let counter = 0;
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((l) => l());
  const subscribe = (l: () => void) => {
    listeners.add(l);
    return () => {
      listeners.delete(l);
    };
  };
  return {
    open(request) {
      counter += 1;
      current = { ...request, id: counter };
      changed();
    },
    close() {
      current = null;
      changed();
    },
    use: () => useSyncExternalStore(subscribe, () => current),
  };
}
