// Parts of the window that are drawn again only when what they show changed. A folder streaming into a
// tab gives the tab a new record at every snapshot, and the window is drawn again for each; the top
// bars read nothing of the tab's entries, so they keep the elements they were drawn with.
// Exports:
//   sameBesidesListing(a, b)   two records of a tab that differ at most in their listing
//   samePaneBesidesListing(a, b)  two records of a pane whose tabs differ at most in their listings
//   sameFieldsBesides(a, b, skip)  two records alike in every field but those `skip` names
//   HeldElements               elements kept by key while their inputs stay the same
//   liveFields(ref)            an object whose fields are those of ref.current when they are read
import type { ReactNode } from "react";

import type { PaneState, TabState } from "../state/types";

// The fields that change while a listing streams in.
const LISTING: ReadonlySet<string> = new Set(["files", "revision", "loading"]);

function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
  return true;
}

// Two records with the same keys and the same values, the keys `skip` names aside.
export function sameFieldsBesides(a: object, b: object, skip: (key: string) => boolean): boolean {
  if (a === b) return true;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(y);
  if (Object.keys(x).length !== keys.length) return false;
  for (const k of keys) if (!skip(k) && !sameValue(x[k], y[k])) return false;
  return true;
}

export function sameBesidesListing(a: TabState, b: TabState): boolean {
  return sameFieldsBesides(a, b, (k) => LISTING.has(k));
}

export function samePaneBesidesListing(a: PaneState, b: PaneState): boolean {
  if (a === b) return true;
  if (!sameFieldsBesides(a, b, (k) => k === "tabs")) return false;
  return a.tabs.length === b.tabs.length && a.tabs.every((t, i) => sameBesidesListing(t, b.tabs[i]));
}

export class HeldElements {
  private readonly held = new Map<string, { inputs: readonly unknown[]; node: ReactNode }>();
  private readonly tabs = new Map<string, TabState>();

  // The record of the tab a part was last drawn with while `tab` differs from it only in its listing.
  // Parts drawn with it must not read its entries.
  tab(tab: TabState): TabState {
    const held = this.tabs.get(tab.id);
    if (held && sameBesidesListing(held, tab)) return held;
    this.tabs.set(tab.id, tab);
    return tab;
  }

  // The element made for `key` while `inputs` are the same (by identity), else a new one from `make`.
  get(key: string, inputs: readonly unknown[], make: () => ReactNode): ReactNode {
    const held = this.held.get(key);
    if (held && held.inputs.length === inputs.length && held.inputs.every((v, i) => Object.is(v, inputs[i]))) return held.node;
    const node = make();
    this.held.set(key, { inputs, node });
    return node;
  }

  // Forgets the tabs not named.
  retainTabs(tabIds: Iterable<string>): void {
    const keep = new Set(tabIds);
    for (const id of [...this.tabs.keys()]) if (!keep.has(id)) this.tabs.delete(id);
  }

  holds(tabId: string): boolean {
    return this.tabs.has(tabId);
  }
}

// An object whose fields are read from `ref.current` at the time they are read (one by one or by
// spreading it), so that a part handed it once reads the latest values without being drawn again.
export function liveFields<T extends object>(ref: { readonly current: T }): T {
  return new Proxy({} as T, {
    get: (_, key) => Reflect.get(ref.current, key),
    has: (_, key) => Reflect.has(ref.current, key),
    ownKeys: () => Reflect.ownKeys(ref.current),
    getOwnPropertyDescriptor: (_, key) => {
      const field = Reflect.getOwnPropertyDescriptor(ref.current, key);
      return field && { ...field, configurable: true };
    },
  });
}
