// Display formats shared by every view.
// Exports:
//   formatSize(bytes)                     byte size in powers of 1000 ("1.5 kB", "1 byte")
//   freeSpaceLevel({total, free})         "critical" | "low" | "ok" for a volume's free space
//   formatNumber(n, locale?)              a number with the digits grouped as the user's locale groups them
//   formatCount(count, noun, plural?)     "3 items", in the user's number format
//   itemsLabel(names, noun?, plural?)     “name” for one item, else the count with the noun
//   startOfDay(ms), shiftDays(midnight, n)  local midnights
//   formatModified(ms, now?, locale?)     short modification time for lists and details
//   formatFullDate(ms, locale?)           full date and medium time, or "Unknown"
//   formatMediumDate(ms, locale?)         medium date and short time
//   permissionText(mode, isDir)           "drwxr-xr-x" style text, or "—"
//   renameSelection(name, isDir)          [start, end) of the part selected when renaming
//   escapePattern(text)                   text as a literal in a Unicode regular expression
//   patternMatcher(pattern)               select-by-pattern test ("*", "?"), case-insensitive
//   nameCollator, compareNames(a, b)      natural, case- and accent-insensitive name comparison
//   extensionOf(name)                     lower-case extension, or null
//   dragEffect(effectAllowed)             "copy" | "move" | null from a drag's allowed effect
//   dropPoint(x, y, ratio)                a shell-reported drop position in CSS pixels
//   BOOKMARK_LABELS                       labels of the sidebar's bookmark group
//   displayName(name)                     a name with its escaped bytes shown as "\xNN"

const SIZE_UNITS = ["kB", "MB", "GB", "TB", "PB"] as const;

export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes)) return "—";
  if (bytes < 1000) return bytes === 1 ? "1 byte" : `${bytes} bytes`;
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < SIZE_UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const shown = value < 10 ? value.toFixed(1) : Math.round(value).toString();
  return `${shown} ${SIZE_UNITS[unit]}`;
}

export type FreeSpaceLevel = "critical" | "low" | "ok";

export function freeSpaceLevel(volume: { total: number; free: number }): FreeSpaceLevel {
  const { total, free } = volume;
  if (!(total > 0)) return "ok";
  if (free <= Math.min(total * 0.05, 5_000_000_000)) return "critical";
  if (free <= Math.min(total * 0.15, 20_000_000_000)) return "low";
  return "ok";
}

const numberFormats = new Map<string, Intl.NumberFormat>();

// The number formats of a locale, made once. A system left on the C locale (POSIX) groups no digits at
// all; its numbers are written as in English instead ("1,536").
function numberFormatOf(locale?: string): Intl.NumberFormat {
  const key = locale ?? "";
  let f = numberFormats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(locale);
    if (/posix/i.test(f.resolvedOptions().locale)) f = new Intl.NumberFormat("en-US");
    numberFormats.set(key, f);
  }
  return f;
}

export function formatNumber(n: number, locale?: string): string {
  return numberFormatOf(locale).format(n);
}

export function formatCount(count: number, noun: string, plural?: string): string {
  return `${formatNumber(count)} ${count === 1 ? noun : (plural ?? `${noun}s`)}`;
}

export function itemsLabel(names: readonly string[], noun = "item", plural?: string): string {
  if (names.length === 1) return `\u201c${names[0]}\u201d`;
  return formatCount(names.length, noun, plural);
}

export function startOfDay(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

// Midnight `days` calendar days after the day of `ms` (days may be negative); follows clock changes.
export function shiftDays(midnight: number, days: number): number {
  const d = new Date(midnight);
  d.setDate(d.getDate() + days);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

// The formats of the short modification time, made once per locale: a list draws many rows a frame,
// and making a format costs far more than formatting with it.
const MODIFIED_FORMATS = {
  time: { hour: "2-digit", minute: "2-digit" },
  weekday: { weekday: "short" },
  date: { day: "numeric", month: "short", year: "numeric" },
} as const satisfies Record<string, Intl.DateTimeFormatOptions>;
const modifiedFormats = new Map<string, Intl.DateTimeFormat>();

function modifiedFormat(kind: keyof typeof MODIFIED_FORMATS, locale: string | undefined): Intl.DateTimeFormat {
  const key = `${kind}\u0000${locale ?? ""}`;
  let format = modifiedFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, MODIFIED_FORMATS[kind]);
    modifiedFormats.set(key, format);
  }
  return format;
}

export function formatModified(ms: number | null | undefined, now = Date.now(), locale?: string): string {
  if (ms == null || !Number.isFinite(ms)) return "—";
  const today = startOfDay(now);
  const time = () => modifiedFormat("time", locale).format(ms);
  if (ms >= today && ms < shiftDays(today, 1)) return time();
  const yesterday = shiftDays(today, -1);
  if (ms >= yesterday && ms < today) return `Yesterday ${time()}`;
  if (ms >= shiftDays(today, -6) && ms < yesterday) return `${modifiedFormat("weekday", locale).format(ms)} ${time()}`;
  return modifiedFormat("date", locale).format(ms);
}

// A moment as a medium date and a short time ("Mar 4, 2026, 9:05 AM").
export function formatMediumDate(ms: number, locale?: string): string {
  return new Date(ms).toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });
}

export function formatFullDate(ms: number | null | undefined, locale?: string): string {
  if (ms == null || !Number.isFinite(ms)) return "Unknown";
  return new Date(ms).toLocaleString(locale, { dateStyle: "full", timeStyle: "medium" });
}

export function permissionText(mode: number | null | undefined, isDir: boolean): string {
  if (mode == null) return "—";
  const letters = "rwxrwxrwx";
  let out = isDir ? "d" : "-";
  for (let i = 0; i < 9; i++) out += mode & (0o400 >> i) ? letters[i] : "-";
  return out;
}

export function renameSelection(name: string, isDir: boolean): [number, number] {
  if (isDir) return [0, name.length];
  const dot = name.indexOf(".", 1);
  return [0, dot < 0 ? name.length : dot];
}

// Only the syntax characters (and "/") may be escaped under the Unicode flag; an escaped "-" or any other
// character is a syntax error there.
export function escapePattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/gu, "\\$&");
}

export function patternMatcher(pattern: string): (name: string) => boolean {
  let source = "";
  for (const ch of pattern) {
    if (ch === "*") source += "[\\s\\S]*";
    else if (ch === "?") source += "[\\s\\S]";
    else source += escapePattern(ch);
  }
  const re = new RegExp(`^${source}$`, "iu");
  return (name) => re.test(name);
}

// The user's language without locale extensions: a C or POSIX process locale resolves to a variant
// whose order puts every capital before every small letter, which is not how names are compared.
export function collationLocale(resolved = new Intl.Collator().resolvedOptions().locale): string {
  const base = resolved.replace(/-u-.*$/iu, "").replace(/-posix$/iu, "");
  return base === "" || base.toLowerCase() === "c" ? "en" : base;
}

export const nameCollator = new Intl.Collator(collationLocale(), { numeric: true, sensitivity: "base" });

export function compareNames(a: string, b: string): number {
  return nameCollator.compare(a, b);
}

export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf(".");
  if (dot < 1) return null;
  return name.slice(dot + 1).toLowerCase();
}

export function dragEffect(effectAllowed: string | null | undefined): "copy" | "move" | null {
  if (effectAllowed === "copy") return "copy";
  if (effectAllowed === "move") return "move";
  return null;
}

export function dropPoint(x: number, y: number, ratio: number): { x: number; y: number } {
  const r = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  return { x: x / r, y: y / r };
}

export const BOOKMARK_LABELS = {
  title: "Bookmarks",
  add: "Add to Bookmarks",
  remove: "Remove from Bookmarks",
} as const;

// Bytes of a name that are not UTF-8 reach the page as the code points U+10FF00 + byte (the core's
// reversible text form); shown, each is "\xNN" so that two such names differ visibly.
const ESCAPED_BYTE = /[\u{10FF00}-\u{10FFFF}]/gu;

export function displayName(name: string): string {
  return name.replace(ESCAPED_BYTE, (c) => {
    const byte = (c.codePointAt(0) ?? 0) - 0x10ff00;
    return `\\x${byte.toString(16).toUpperCase().padStart(2, "0")}`;
  });
}
