// What the Tags dialog holds and decides: the tags every item carries (full) and those only some carry
// (partial, kept on exactly those items unless made full or removed), the limits of a tag, the offered
// tags, and the groups of items that end with the same tags.

export const MAX_TAGS = 16;
const MAX_TAG_BYTES = 64;
const MAX_SUGGESTIONS = 12;

export interface TagItem {
  key: string;
  name: string;
  tags: readonly string[];
}

export interface TagDraft {
  full: string[];
  partial: string[];
}

const byLocale = (a: string, b: string) => a.localeCompare(b);

// The tags on every item, and those on some of them, each sorted.
export function draftOf(items: readonly TagItem[]): TagDraft {
  const counts = new Map<string, number>();
  for (const item of items) for (const t of new Set(item.tags)) counts.set(t, (counts.get(t) ?? 0) + 1);
  const full = [...counts].filter(([, n]) => n === items.length).map(([t]) => t);
  const partial = [...counts].filter(([, n]) => n < items.length).map(([t]) => t);
  return { full: full.sort(byLocale), partial: partial.sort(byLocale) };
}

// How many of the items carry the tag.
export const carrying = (items: readonly TagItem[], tag: string): number => items.filter((i) => i.tags.includes(tag)).length;

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/u;
const bytes = (text: string) => new TextEncoder().encode(text).length;

export const present = (d: TagDraft): number => d.full.length + d.partial.length;
const has = (d: TagDraft, tag: string) => d.full.includes(tag) || d.partial.includes(tag);

// Why the typed text cannot be a tag, or null.
export function tagError(text: string, d: TagDraft): string | null {
  const tag = text.trim();
  if (bytes(tag) > MAX_TAG_BYTES) return `Tags are at most ${MAX_TAG_BYTES} bytes`;
  if (CONTROL.test(tag)) return "Tags cannot contain control characters";
  if (tag !== "" && present(d) >= MAX_TAGS) return `Up to ${MAX_TAGS} tags per file`;
  return null;
}

const valid = (tag: string) => tag !== "" && bytes(tag) <= MAX_TAG_BYTES && !CONTROL.test(tag);

// The draft with the text added as a tag of every item; unchanged for an empty or invalid text, and for
// a new tag beyond the limit.
export function addTag(d: TagDraft, text: string): TagDraft {
  const tag = text.trim();
  if (!valid(tag)) return d;
  if (!has(d, tag) && present(d) >= MAX_TAGS) return d;
  return { full: d.full.includes(tag) ? d.full : [...d.full, tag], partial: d.partial.filter((t) => t !== tag) };
}

export function removeTag(d: TagDraft, tag: string): TagDraft {
  return { full: d.full.filter((t) => t !== tag), partial: d.partial.filter((t) => t !== tag) };
}

// Typed text: every piece before its last comma becomes a tag; the rest stays typed.
export function typeText(d: TagDraft, text: string): { draft: TagDraft; text: string } {
  const last = text.lastIndexOf(",");
  if (last < 0) return { draft: d, text };
  let draft = d;
  for (const piece of text.slice(0, last).split(",")) draft = addTag(draft, piece);
  return { draft, text: text.slice(last + 1) };
}

// What saving sends: the typed text joins as a tag when it can.
export function draftToSave(d: TagDraft, text: string): TagDraft {
  // A tag already present stays as it is: typing a partial tag again does not give it to every item.
  return has(d, text.trim()) ? d : addTag(d, text);
}

// The hue of a tag's colour.
export function tagHue(tag: string): number {
  let h = 0;
  for (const ch of tag) h = (Math.imul(h, 31) + ch.codePointAt(0)!) | 0;
  return Math.abs(h) % 360;
}

type Known = readonly (readonly [string, number])[];

// The pairs of tag and use count of a `list_all_tags` answer, in its order.
export function knownTags(answer: unknown): [string, number][] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((p): p is [string, number] => Array.isArray(p) && typeof p[0] === "string")
    .map(([t, n]) => [t, typeof n === "number" ? n : 0]);
}

interface TagOption {
  tag: string;
  count: number;
  checked: boolean;
  disabled: boolean;
}

// The drop-down for the typed text: the known tags holding it, then whether "Create" is offered.
export function tagOptions(known: Known, d: TagDraft, text: string): { options: TagOption[]; create: string | null } {
  const query = text.trim().toLowerCase();
  const full = present(d) >= MAX_TAGS;
  const options = known
    .filter(([t]) => t.toLowerCase().includes(query))
    .map(([tag, count]) => ({ tag, count, checked: d.full.includes(tag), disabled: full && !d.full.includes(tag) }));
  const tag = text.trim();
  const create = tag !== "" && valid(tag) && !has(d, tag) && !known.some(([t]) => t === tag) ? tag : null;
  return { options, create };
}

// "Frequently used": the first known tags not present.
export const frequentTags = (known: Known, d: TagDraft): string[] =>
  known
    .map(([t]) => t)
    .filter((t) => !has(d, t))
    .slice(0, MAX_SUGGESTIONS);

// The items grouped by the tags they end with: the full tags and those of their own that were kept.
export function tagGroups(items: readonly TagItem[], full: readonly string[], kept: readonly string[]) {
  const groups = new Map<string, { keys: string[]; tags: string[] }>();
  for (const item of items) {
    const tags = [...new Set([...full, ...item.tags.filter((t) => kept.includes(t))])].sort(byLocale);
    const id = JSON.stringify(tags);
    const group = groups.get(id) ?? { keys: [], tags };
    group.keys.push(item.key);
    groups.set(id, group);
  }
  return [...groups.values()];
}
