// The rules of the batch rename dialog and what they make of names: each rule changes the stem (and
// some the extension) of every included item in numbering order; typed names take the place of the
// computed ones; each row's problem; the counts and texts of the dialog. Pure: the dialog holds the
// state, the core checks the whole plan.
import { compareNames, escapePattern } from "../format/format";

export type RuleKind = "replace" | "insert" | "remove" | "case" | "number" | "date" | "clean" | "extension";
type Place = "start" | "end" | "index";

export type Rule = { id: string; enabled: boolean } & (
  | { kind: "replace"; find: string; replace: string; regex: boolean; matchCase: boolean; all: boolean; extension: boolean }
  | { kind: "insert"; text: string; at: Place; index: number }
  | { kind: "remove"; from: Place; index: number; count: number }
  | { kind: "case"; to: "lower" | "upper" | "title" | "sentence" }
  | { kind: "number"; start: number; increment: number; digits: number; at: "start" | "end" | "name"; separator: string }
  | { kind: "date"; format: DateFormat; at: "start" | "end"; separator: string }
  | { kind: "clean"; spaces: "keep" | "underscore" | "dash" | "fromUnderscore" | "fromDots"; tidy: boolean; accents: boolean }
  | { kind: "extension"; to: "lower" | "upper" | "set" | "remove"; value: string }
);

export const DATE_FORMATS = ["YYYY-MM-DD", "YYYYMMDD", "YYYY-MM-DD hh.mm", "YYYY-MM-DD_hhmmss", "DD-MM-YYYY", "YYYY-MM"] as const;
type DateFormat = (typeof DATE_FORMATS)[number];

export const SEPARATORS: readonly [string, string][] = [
  [" ", "Space"],
  ["_", "_"],
  ["-", "-"],
  [" - ", "Space - space"],
  [".", "."],
  ["", "None"],
];

export const RULE_KINDS: readonly { kind: RuleKind; label: string; hint: string }[] = [
  { kind: "replace", label: "Replace text", hint: "Find and replace, with regular expressions" },
  { kind: "insert", label: "Add text", hint: "Prefix, suffix or text at a position" },
  { kind: "number", label: "Number", hint: "Sequence like 01, 02, 03…" },
  { kind: "date", label: "Date", hint: "When each item was last modified" },
  { kind: "case", label: "Change case", hint: "lowercase, UPPERCASE, Title Case…" },
  { kind: "remove", label: "Remove characters", hint: "From the start, the end or a position" },
  { kind: "clean", label: "Clean up", hint: "Spaces, underscores and accents" },
  { kind: "extension", label: "Extension", hint: "Change case, replace or remove it" },
];

let counter = 0;

// A new rule of a kind with its defaults, enabled.
export function newRule(kind: RuleKind): Rule {
  counter += 1;
  const base = { id: `step-${counter}`, enabled: true };
  switch (kind) {
    case "replace":
      return { ...base, kind, find: "", replace: "", regex: false, matchCase: false, all: true, extension: false };
    case "insert":
      return { ...base, kind, text: "", at: "start", index: 1 };
    case "remove":
      return { ...base, kind, from: "start", index: 1, count: 1 };
    case "case":
      return { ...base, kind, to: "title" };
    case "number":
      return { ...base, kind, start: 1, increment: 1, digits: 0, at: "end", separator: " " };
    case "date":
      return { ...base, kind, format: "YYYY-MM-DD", at: "start", separator: " " };
    case "clean":
      return { ...base, kind, spaces: "keep", tidy: true, accents: false };
    case "extension":
      return { ...base, kind, to: "lower", value: "" };
  }
}

// The entry fields the rules read.
export interface RenameItem {
  name: string;
  is_dir: boolean;
  size: number;
  // Seconds since the epoch, or null.
  modified: number | null;
}

// [stem, extension]: a folder, or a name whose last "." is its first character or absent, is all stem.
function splitName(name: string, isDir: boolean): [string, string] {
  if (isDir) return [name, ""];
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
}

const chars = (s: string) => [...s];
const clamp = (n: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, n));
const finite = (n: number, fallback: number) => (Number.isFinite(n) ? n : fallback);

// The find pattern of a replace rule: null without text; an error for an invalid expression.
export function findPattern(rule: Extract<Rule, { kind: "replace" }>): RegExp | { error: string } | null {
  if (rule.find === "") return null;
  const flags = `u${rule.all ? "g" : ""}${rule.matchCase ? "" : "i"}`;
  try {
    return new RegExp(rule.regex ? rule.find : escapePattern(rule.find), flags);
  } catch (e) {
    return { error: String((e as Error).message).replace(/^Invalid regular expression: /, "") };
  }
}

// Places a text beside the stem with a separator (none when the stem is empty).
function beside(stem: string, text: string, at: "start" | "end", separator: string): string {
  if (text === "") return stem;
  if (at === "start") return stem === "" ? text : `${text}${separator}${stem}`;
  return stem === "" ? text : `${stem}${separator}${text}`;
}

function titleCase(stem: string): string {
  const lower = stem.toLocaleLowerCase();
  let out = "";
  let start = true;
  for (const ch of lower) {
    out += start && /\p{L}/u.test(ch) ? ch.toLocaleUpperCase() : ch;
    start = /[\s_\-.([{]/u.test(ch);
  }
  return out;
}

function sentenceCase(stem: string): string {
  const lower = stem.toLocaleLowerCase();
  const i = lower.search(/\p{L}/u);
  if (i < 0) return lower;
  const first = chars(lower.slice(i))[0];
  return lower.slice(0, i) + first.toLocaleUpperCase() + lower.slice(i + first.length);
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatDate(seconds: number, format: DateFormat): string {
  const d = new Date(seconds * 1000);
  const Y = String(d.getFullYear());
  const M = two(d.getMonth() + 1);
  const D = two(d.getDate());
  const h = two(d.getHours());
  const m = two(d.getMinutes());
  const s = two(d.getSeconds());
  switch (format) {
    case "YYYY-MM-DD":
      return `${Y}-${M}-${D}`;
    case "YYYYMMDD":
      return `${Y}${M}${D}`;
    case "YYYY-MM-DD hh.mm":
      return `${Y}-${M}-${D} ${h}.${m}`;
    case "YYYY-MM-DD_hhmmss":
      return `${Y}-${M}-${D}_${h}${m}${s}`;
    case "DD-MM-YYYY":
      return `${D}-${M}-${Y}`;
    case "YYYY-MM":
      return `${Y}-${M}`;
  }
}

// The number rule's text for item i of n.
function numberText(rule: Extract<Rule, { kind: "number" }>, i: number, n: number): string {
  const step = finite(rule.increment, 1);
  const first = finite(rule.start, 1);
  const last = first + step * Math.max(n - 1, 0);
  const width =
    rule.digits > 0
      ? clamp(Math.trunc(rule.digits), 1, 12)
      : Math.max(String(Math.abs(Math.trunc(first))).length, String(Math.abs(Math.trunc(last))).length);
  const value = Math.trunc(first + step * i);
  const digits = String(Math.abs(value)).padStart(width, "0");
  return value < 0 ? `-${digits}` : digits;
}

function clean(rule: Extract<Rule, { kind: "clean" }>, stem: string): string {
  let s = stem;
  if (rule.accents) s = s.normalize("NFD").replace(/\p{M}/gu, "").normalize("NFC");
  if (rule.spaces === "underscore") s = s.replace(/ /g, "_");
  else if (rule.spaces === "dash") s = s.replace(/ /g, "-");
  else if (rule.spaces === "fromUnderscore") s = s.replace(/_/g, " ");
  else if (rule.spaces === "fromDots") s = s.replace(/\./g, " ");
  if (rule.tidy) s = s.replace(/\s+/gu, " ").replace(/_+/g, "_").replace(/-+/g, "-").trim();
  return s;
}

// One rule applied to item i (of n) with its stem and extension.
export function applyRule(rule: Rule, item: RenameItem, stem: string, ext: string, i: number, n: number): [string, string] {
  switch (rule.kind) {
    case "replace": {
      const re = findPattern(rule);
      if (!(re instanceof RegExp)) return [stem, ext];
      const replacement = rule.regex ? rule.replace : rule.replace.replace(/\$/g, "$$$$");
      if (!rule.extension) return [stem.replace(re, replacement), ext];
      return splitName((stem + ext).replace(re, replacement), item.is_dir);
    }
    case "insert": {
      if (rule.at !== "index") return [beside(stem, rule.text, rule.at, ""), ext];
      const c = chars(stem);
      const at = clamp(Math.trunc(finite(rule.index, 1)) - 1, 0, c.length);
      return [c.slice(0, at).join("") + rule.text + c.slice(at).join(""), ext];
    }
    case "remove": {
      const c = chars(stem);
      const k = clamp(Math.trunc(finite(rule.count, 0)), 0, c.length);
      if (rule.from === "start") return [c.slice(k).join(""), ext];
      if (rule.from === "end") return [c.slice(0, c.length - k).join(""), ext];
      const at = clamp(Math.trunc(finite(rule.index, 1)) - 1, 0, c.length);
      return [c.slice(0, at).join("") + c.slice(at + k).join(""), ext];
    }
    case "case": {
      const to = {
        lower: (s: string) => s.toLocaleLowerCase(),
        upper: (s: string) => s.toLocaleUpperCase(),
        title: titleCase,
        sentence: sentenceCase,
      }[rule.to];
      return [to(stem), ext];
    }
    case "number": {
      const text = numberText(rule, i, n);
      return [rule.at === "name" ? text : beside(stem, text, rule.at, rule.separator), ext];
    }
    case "date":
      if (item.modified === null) return [stem, ext];
      return [beside(stem, formatDate(item.modified, rule.format), rule.at, rule.separator), ext];
    case "clean":
      return [clean(rule, stem), ext];
    case "extension": {
      if (item.is_dir) return [stem, ext];
      if (rule.to === "remove") return [stem, ""];
      if (rule.to === "set") {
        const v = rule.value.trim().replace(/^\.+/, "");
        return [stem, v === "" ? "" : `.${v}`];
      }
      return [stem, rule.to === "lower" ? ext.toLocaleLowerCase() : ext.toLocaleUpperCase()];
    }
  }
}

// The new name of item i (of n) under the enabled rules.
export function newName(rules: readonly Rule[], item: RenameItem, i: number, n: number): string {
  let [stem, ext] = splitName(item.name, item.is_dir);
  for (const rule of rules) if (rule.enabled) [stem, ext] = applyRule(rule, item, stem, ext, i, n);
  return stem + ext;
}

export type NumberOrder = "listed" | "name" | "modified" | "size";

// The items in numbering order (ties by name), reversed on request.
export function ordered<T extends RenameItem>(items: readonly T[], order: NumberOrder, reverse: boolean): T[] {
  const out = [...items];
  if (order !== "listed") {
    const key = (e: T) => (order === "modified" ? (e.modified ?? 0) : order === "size" ? e.size : 0);
    out.sort((a, b) => (order === "name" ? 0 : key(a) - key(b)) || compareNames(a.name, b.name));
  }
  return reverse ? out.reverse() : out;
}

export interface Row<T extends RenameItem = RenameItem> {
  item: T;
  key: string;
  newName: string;
  skipped: boolean;
  problem: string | null;
  changed: boolean;
  typed: boolean;
}

// The problem of a name, before the core's check.
function nameProblem(name: string): string | null {
  if (name.trim() === "") return "The name is empty";
  if (name === "." || name === "..") return "This is not a valid name";
  if (name.includes("/")) return "Names cannot contain \u201c/\u201d";
  return null;
}

// Every row in numbering order: excluded items keep their names and are not numbered; typed names
// replace computed ones; the plan's errors (by key) follow the name checks.
export function rowsOf<T extends RenameItem>(
  items: readonly T[],
  keyOf: (item: T) => string,
  rules: readonly Rule[],
  excluded: ReadonlySet<string>,
  typed: ReadonlyMap<string, string>,
  planErrors: ReadonlyMap<string, string | null> = new Map(),
): Row<T>[] {
  const included = items.filter((e) => !excluded.has(keyOf(e)));
  const n = included.length;
  let i = 0;
  return items.map((item) => {
    const key = keyOf(item);
    if (excluded.has(key)) return { item, key, newName: item.name, skipped: true, problem: null, changed: false, typed: false };
    const computed = newName(rules, item, i++, n);
    const own = typed.get(key);
    const name = own ?? computed;
    const problem = nameProblem(name) ?? planErrors.get(key) ?? null;
    return { item, key, newName: name, skipped: false, problem, changed: name !== item.name, typed: own !== undefined };
  });
}

export interface Counts {
  renamed: number;
  problems: number;
  unchanged: number;
  skipped: number;
}

export function countsOf(rows: readonly Row[]): Counts {
  const c = { renamed: 0, problems: 0, unchanged: 0, skipped: 0 };
  for (const r of rows) {
    if (r.skipped) c.skipped += 1;
    else if (r.changed) c.renamed += 1;
    else c.unchanged += 1;
    if (r.problem) c.problems += 1;
  }
  return c;
}

export function renameButtonText(renamed: number): string {
  return renamed > 0 ? `Rename ${renamed} item${renamed === 1 ? "" : "s"}` : "Rename";
}

export function dialogTitle(items: readonly RenameItem[]): string {
  return items.length === 1 ? `Rename \u201c${items[0].name}\u201d` : `Rename ${items.length} items`;
}

// The summary of a rule, shown on its card when it is off.
export function ruleSummary(rule: Rule): string {
  const place = (at: string) => (at === "start" ? "at the start" : "at the end");
  switch (rule.kind) {
    case "replace":
      return rule.find === "" ? "Nothing to find yet" : `\u201c${rule.find}\u201d \u2192 \u201c${rule.replace}\u201d`;
    case "insert":
      return rule.text === ""
        ? "Nothing to add yet"
        : `\u201c${rule.text}\u201d ${rule.at === "index" ? `at position ${rule.index}` : place(rule.at)}`;
    case "remove":
      return `${rule.count} character${rule.count === 1 ? "" : "s"}${rule.from === "index" ? ` from position ${rule.index}` : ` ${place(rule.from)}`}`;
    case "case":
      return { lower: "lowercase", upper: "UPPERCASE", title: "Title Case", sentence: "Sentence case" }[rule.to];
    case "number":
      return `${rule.start}, ${rule.start + rule.increment}, \u2026 ${rule.at === "name" ? "as the name" : place(rule.at)}`;
    case "date":
      return `${rule.format} ${place(rule.at)}`;
    case "clean": {
      const parts = [
        {
          underscore: "spaces \u2192 _",
          dash: "spaces \u2192 -",
          fromUnderscore: "_ \u2192 spaces",
          fromDots: ". \u2192 spaces",
          keep: "",
        }[rule.spaces],
        rule.tidy ? "tidy spaces" : "",
        rule.accents ? "remove accents" : "",
      ].filter(Boolean);
      return parts.length > 0 ? parts.join(" \u00b7 ") : "No changes";
    }
    case "extension":
      return rule.to === "set"
        ? `.${rule.value || "\u2026"}`
        : { lower: "lowercase", upper: "UPPERCASE", remove: "remove" }[rule.to];
  }
}

// The changed characters of an old and a new name: segments of each, marked where they differ.
export interface Segment {
  text: string;
  changed: boolean;
}

function merge(parts: Segment[]): Segment[] {
  const out: Segment[] = [];
  for (const p of parts) {
    if (p.text === "") continue;
    const last = out[out.length - 1];
    if (last && last.changed === p.changed) last.text += p.text;
    else out.push({ ...p });
  }
  return out;
}

export function markChanges(before: string, after: string): { old: Segment[]; new: Segment[] } {
  const a = chars(before);
  const b = chars(after);
  let pre = 0;
  while (pre < a.length && pre < b.length && a[pre] === b[pre]) pre++;
  let suf = 0;
  while (suf < a.length - pre && suf < b.length - pre && a[a.length - 1 - suf] === b[b.length - 1 - suf]) suf++;
  const am = a.slice(pre, a.length - suf);
  const bm = b.slice(pre, b.length - suf);
  const head = a.slice(0, pre).join("");
  const tail = a.slice(a.length - suf).join("");
  const wrap = (mid: Segment[]) => merge([{ text: head, changed: false }, ...mid, { text: tail, changed: false }]);
  if (am.length === 0 || bm.length === 0 || am.length * bm.length > 40000) {
    return { old: wrap([{ text: am.join(""), changed: true }]), new: wrap([{ text: bm.join(""), changed: true }]) };
  }
  // Longest common subsequence of the middles.
  const w = bm.length + 1;
  const dp = new Uint16Array((am.length + 1) * w);
  for (let i = am.length - 1; i >= 0; i--)
    for (let j = bm.length - 1; j >= 0; j--)
      dp[i * w + j] = am[i] === bm[j] ? dp[(i + 1) * w + j + 1] + 1 : Math.max(dp[(i + 1) * w + j], dp[i * w + j + 1]);
  const oldMid: Segment[] = [];
  const newMid: Segment[] = [];
  let i = 0;
  let j = 0;
  while (i < am.length || j < bm.length) {
    if (i < am.length && j < bm.length && am[i] === bm[j]) {
      oldMid.push({ text: am[i++], changed: false });
      newMid.push({ text: bm[j++], changed: false });
    } else if (j < bm.length && (i >= am.length || dp[i * w + j + 1] >= dp[(i + 1) * w + j]))
      newMid.push({ text: bm[j++], changed: true });
    else oldMid.push({ text: am[i++], changed: true });
  }
  // Runs of fewer than 3 unchanged characters count as changed.
  const coarse = (mid: Segment[]) =>
    merge(mid).map((s) => (!s.changed && chars(s.text).length < 3 ? { text: s.text, changed: true } : s));
  return { old: wrap(coarse(oldMid)), new: wrap(coarse(newMid)) };
}

// ---- fitting a long name into a cell -------------------------------------------------------------

// Names of at most this many characters are shown whole; longer ones keep a tail of TAIL characters
// that always stays visible (moved forward by up to TAIL_SHIFT to start after a separator).
const FIT_WHOLE = 36;
const FIT_TAIL = 18;
const TAIL_SHIFT = 8;
const TAIL_LEAST = 4;
const TAIL_BREAKS = /[\s_.-]/u;

// The user-perceived characters of a text (code points where the browser cannot segment).
function graphemes(text: string): string[] {
  const Segmenter = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (!Segmenter) return [...text];
  return [...new Segmenter(undefined, { granularity: "grapheme" }).segment(text)].map((s) => s.segment);
}

// A name cut into the head, which may be shortened with an ellipsis, and the tail that stays visible
// ("" for a name short enough to show whole).
export function fitName(name: string): { head: string; tail: string } {
  const g = graphemes(name);
  if (g.length <= FIT_WHOLE) return { head: name, tail: "" };
  let start = g.length - FIT_TAIL;
  for (let i = start; i < start + TAIL_SHIFT && g.length - (i + 1) >= TAIL_LEAST; i++) {
    if (TAIL_BREAKS.test(g[i])) {
      start = i + 1;
      break;
    }
  }
  return { head: g.slice(0, start).join(""), tail: g.slice(start).join("") };
}

// Segments cut at a length of their joined text (in UTF-16 units): those before and those after.
export function splitSegments(segments: readonly Segment[], at: number): [Segment[], Segment[]] {
  const before: Segment[] = [];
  const after: Segment[] = [];
  let seen = 0;
  for (const s of segments) {
    const end = seen + s.text.length;
    if (end <= at) before.push(s);
    else if (seen >= at) after.push(s);
    else {
      before.push({ text: s.text.slice(0, at - seen), changed: s.changed });
      after.push({ text: s.text.slice(at - seen), changed: s.changed });
    }
    seen = end;
  }
  return [before, after];
}

// "Replace in all names": the text goes into the Find of the first enabled replace rule whose Find is
// empty, else into a new replace rule at the end. Answers the rules and the rule to focus.
export function replaceEverywhere(rules: readonly Rule[], text: string): { rules: Rule[]; focus: string } {
  const free = rules.find((r) => r.enabled && r.kind === "replace" && r.find === "");
  if (free) return { rules: rules.map((r) => (r === free ? ({ ...r, find: text } as Rule) : r)), focus: free.id };
  const added = { ...newRule("replace"), find: text } as Rule;
  return { rules: [...rules, added], focus: added.id };
}
