// The words of the results list's rows: where a hit's folder lies, its labels and tooltip, the excerpt
// of a matching line, and whether the hits come from more than one place.
import { formatCount } from "../format/format";
import { displayPath, targetOf } from "../ipc/location";
import { locationLabel, longLocationLabel, type SavedServer } from "../servers/targets";
import { within, type Hit } from "./model";

// How far into a line a match may start and still be shown from the line's beginning, and how much of
// the text before a later match is kept.
const EXCERPT_FROM = 40;
const EXCERPT_BEFORE = 30;

// A matching line as a row shows it: trimmed, and from 30 characters before the match behind "…" when
// the match starts after character 40.
export function lineExcerpt(text: string, re: RegExp | null): string {
  const line = text.trim();
  if (!re) return line;
  const at = line.search(re);
  return at > EXCERPT_FROM ? `…${line.slice(at - EXCERPT_BEFORE)}` : line;
}

export const onServer = (location: string) => targetOf(location) !== null;

// Whether the hits lie in more than one place (this computer, an archive, each server).
export function mixedSources(hits: readonly Hit[], saved: readonly SavedServer[] = []): boolean {
  const first = hits.length > 0 ? locationLabel(hits[0].parent, saved) : "";
  return hits.some((h) => locationLabel(h.parent, saved) !== first);
}

// Where a folder lies: below the search's root, the folder names from the root joined by " › " ("This
// folder" for the root itself), behind the server's label on a server; outside the root, the long form
// of its location's label.
export function placeOf(folder: string, root: string, saved: readonly SavedServer[] = []): string {
  const names = within(folder, root);
  if (names === null) return longLocationLabel(folder, saved);
  const place = names.length === 0 ? "This folder" : names.join(" › ");
  return onServer(folder) ? `${locationLabel(folder, saved)} › ${place}` : place;
}

// The spoken label of a hit: its name and its folder, by the long form of the folder's label when it is
// on a server or the hits come from several places, else by the folder's location as it is.
export function hitLabel(h: Hit, mixed: boolean, saved: readonly SavedServer[] = []): string {
  return `${h.file.name}, ${mixed || onServer(h.parent) ? longLocationLabel(h.parent, saved) : h.parent}`;
}

// The tooltip of a hit: its name, its folder's long label and display path, then its first matching line
// and how many more there are.
export function hitTitle(h: Hit, saved: readonly SavedServer[] = []): string {
  const lines = [h.file.name, longLocationLabel(h.parent, saved), displayPath(h.parent)];
  const [first] = h.lines;
  if (first) lines.push(`${first.line}: ${first.text}`);
  const further = h.lines.length + h.more - 1;
  if (first && further > 0) lines.push(`+${formatCount(further, "more matching line")}`);
  return lines.join("\n");
}

// The spoken label of a folder row: its label, its place's label when it is on a server or the hits come
// from several places, and how many results it holds.
export function folderLabel(label: string, folder: string, count: number, mixed: boolean, saved: readonly SavedServer[] = []) {
  const source = mixed || onServer(folder) ? `, ${locationLabel(folder, saved)}` : "";
  return `${label}${source}, ${formatCount(count, "result")}`;
}
