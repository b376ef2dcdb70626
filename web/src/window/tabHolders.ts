// What the page holds by tab id beside the state mirror: filters, orders and caches of the entries,
// selections, the records the top bars were drawn with, searches. A closed tab lives on only in the
// core's list of recently closed tabs (its location and history); everything the page held for it goes
// when it disappears from both panes, and a tab brought back is listed afresh.

export interface TabHolder {
  // Drops everything of the tabs not in `live`.
  retainTabs(live: ReadonlySet<string>): void;
  // Whether anything of the tab is held.
  holds(tabId: string): boolean;
}

export function forgetClosedTabs(holders: readonly TabHolder[], live: ReadonlySet<string>): void {
  for (const h of holders) h.retainTabs(live);
}
