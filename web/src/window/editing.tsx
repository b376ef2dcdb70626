// The tab whose location entry is open (at most one in the window), kept apart from the window's own
// state: opening and closing the entry draws that tab's top bar alone, not the whole window.
// Exports:
//   LocationEditing       the store: tabId(), open(tabId), close(tabId), subscribe(listener)
//   EditingTopBar         a TopBar whose `editing` follows the store
import { useSyncExternalStore } from "react";

import { TopBar, type TopBarProps } from "../pathbar";

export class LocationEditing {
  private id: string | null = null;
  private readonly listeners = new Set<() => void>();

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  tabId = (): string | null => this.id;

  open(tabId: string): void {
    this.set(tabId);
  }

  // Closes the tab's entry; another tab's entry stays open.
  close(tabId: string): void {
    if (this.id === tabId) this.set(null);
  }

  private set(id: string | null): void {
    if (id === this.id) return;
    this.id = id;
    for (const l of [...this.listeners]) l();
  }
}

export function EditingTopBar({ editing, ...props }: Omit<TopBarProps, "editing" | "onEditing"> & { editing: LocationEditing }) {
  const tabId = props.tab.id;
  const open = useSyncExternalStore(editing.subscribe, () => editing.tabId() === tabId);
  return <TopBar {...props} editing={open} onEditing={(on) => (on ? editing.open(tabId) : editing.close(tabId))} />;
}
