// The typed filter of a view: which keys edit it, and which entry it selects.
import { foldPattern } from "../files/match";

// The filter after a key press, or null when the key does not edit it. Checked before the key's action.
export function editFilter(
  filter: string,
  e: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean },
): string | null {
  if (filter === "" || e.altKey || e.metaKey) return null;
  if (e.key === "Backspace") return e.ctrlKey ? filter.replace(/\S*\s*$/u, "") : [...filter].slice(0, -1).join("");
  if (e.key === " " && !e.ctrlKey) return `${filter} `;
  return null;
}

// A key that types into the filter: one character, no Meta, no Ctrl or Alt (AltGraph is allowed),
// not bound to an action, not Space, in the standard key mode.
export function typedCharacter(
  e: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean; altGraph: boolean },
  bound: boolean,
  keyMode: string,
): string | null {
  if (keyMode !== "standard" || bound || e.metaKey) return null;
  if ((e.ctrlKey || e.altKey) && !e.altGraph) return null;
  if ([...e.key].length !== 1 || e.key === " ") return null;
  return e.key;
}

// The entry a changed filter selects: the first whose name begins with the filter's first word
// (accents and case ignored), else the first entry; none when nothing is shown.
export function filterPick(names: readonly string[], filter: string): number | null {
  if (names.length === 0) return null;
  const word = filter.trim().split(/\s+/u)[0] ?? "";
  if (word === "") return 0;
  const re = new RegExp(`^${foldPattern(word)}`, "iu");
  const at = names.findIndex((n) => re.test(n));
  return at < 0 ? 0 : at;
}
