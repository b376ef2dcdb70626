// One dialog that can be opened from anywhere: its open request (with a fresh id, so that a new request
// mounts a new dialog), closing it, and the hook its host reads.
import { useSyncExternalStore } from "react";

export interface DialogSlot<R> {
  show(request: R): void;
  // Closes it and then calls the request's `closed`.
  close(): void;
  useCurrent(): (R & { id: number }) | null;
}

export function dialogSlot<R extends { closed?(): void }>(): DialogSlot<R> {
  let current: (R & { id: number }) | null = null;
  let opened = 0;
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((l) => l());
  const subscribe = (l: () => void) => {
    listeners.add(l);
    return () => listeners.delete(l);
  };
  return {
    show(request) {
      opened += 1;
      current = { ...request, id: opened };
      changed();
    },
    close() {
      const closed = current?.closed;
      current = null;
      changed();
      closed?.();
    },
    useCurrent: () => useSyncExternalStore(subscribe, () => current),
  };
}
