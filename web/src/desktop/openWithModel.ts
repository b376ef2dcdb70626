// What the Open With dialog shows: its title and the applications for the search text.
import type { AppInfo } from "../ipc/commands.gen";

export function dialogTitle(names: readonly string[]): string {
  return names.length === 1 ? `Open “${names[0]}” With` : `Open ${names.length} Items With`;
}

// With a search text, the applications whose name holds it (ignoring case); without one, the
// recommended applications, or all of them.
export function shownApps(apps: readonly AppInfo[], query: string, showAll: boolean): AppInfo[] {
  const q = query.trim().toLowerCase();
  if (q !== "") return apps.filter((a) => a.name.toLowerCase().includes(q));
  return showAll ? [...apps] : apps.filter((a) => a.recommended);
}
