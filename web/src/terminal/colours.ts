// The colours of a terminal, taken from the panel's style: background, text, the accent for the cursor
// and the selection, the sixteen terminal colours of the theme ("--term-<colour>") drawn a little toward
// the accent (chromatic ones) or the text (black and white), and the find highlights.
import type { ITheme } from "@xterm/xterm";

export type Rgba = readonly [number, number, number, number];

const FALLBACK_BACKGROUND: Rgba = [255, 255, 255, 1];
const FALLBACK_FOREGROUND: Rgba = [0, 0, 0, 1];
const FALLBACK_ACCENT: Rgba = [34, 139, 230, 1];
const GREY: Rgba = [128, 128, 128, 1];

const clamp255 = (n: number) => Math.max(0, Math.min(255, n));

// A CSS colour in one of the forms a computed style gives (hex, rgb()/rgba(), color(srgb …)); null for
// anything else.
export function parseColour(text: string): Rgba | null {
  const s = text.trim().toLowerCase();
  let m = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/.exec(s);
  if (m) {
    let h = m[1];
    if (h.length <= 4) h = [...h].map((c) => c + c).join("");
    const n = (i: number) => parseInt(h.slice(i, i + 2), 16);
    return [n(0), n(2), n(4), h.length === 8 ? n(6) / 255 : 1];
  }
  m = /^rgba?\(([^)]*)\)$/.exec(s);
  if (m) {
    const parts = m[1].split(/[\s,/]+/).filter(Boolean);
    if (parts.length < 3) return null;
    const channel = (p: string) => (p.endsWith("%") ? (parseFloat(p) * 255) / 100 : parseFloat(p));
    const rgb = parts.slice(0, 3).map(channel);
    const alpha = parts[3] === undefined ? 1 : parts[3].endsWith("%") ? parseFloat(parts[3]) / 100 : parseFloat(parts[3]);
    if ([...rgb, alpha].some((v) => !Number.isFinite(v))) return null;
    return [clamp255(rgb[0]), clamp255(rgb[1]), clamp255(rgb[2]), Math.max(0, Math.min(1, alpha))];
  }
  m = /^color\(srgb\s+([^)]*)\)$/.exec(s);
  if (m) {
    const parts = m[1].split(/[\s/]+/).filter(Boolean);
    if (parts.length < 3) return null;
    const unit = (p: string) => (p.endsWith("%") ? parseFloat(p) / 100 : parseFloat(p));
    const values = parts.slice(0, 4).map(unit);
    if (values.some((v) => !Number.isFinite(v))) return null;
    return [clamp255(values[0] * 255), clamp255(values[1] * 255), clamp255(values[2] * 255), values[3] ?? 1];
  }
  return null;
}

// The colour `f` of the way from `a` to `b` (opaque).
export function mix(a: Rgba, b: Rgba, f: number): Rgba {
  return [a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f, 1];
}

export function hex(c: Rgba): string {
  return `#${c
    .slice(0, 3)
    .map((v) => Math.round(clamp255(v)).toString(16).padStart(2, "0"))
    .join("")}`;
}

const alpha = (c: Rgba, a: number) =>
  `rgba(${c
    .slice(0, 3)
    .map((v) => Math.round(v))
    .join(", ")}, ${a})`;

const CHROMATIC = ["red", "green", "yellow", "blue", "magenta", "cyan"] as const;
const NEUTRAL = ["black", "white"] as const;
const THEME_KEY = (name: string, bright: boolean) => (bright ? `bright${name[0].toUpperCase()}${name.slice(1)}` : name);

export interface FindColours {
  matchBackground: string;
  activeMatchBackground: string;
  matchBorder: string;
  activeMatchBorder: string;
  matchOverviewRuler: string;
  activeMatchColorOverviewRuler: string;
}

interface TerminalColours {
  theme: ITheme;
  find: FindColours;
}

// The terminal's colours from the style: `read` gives the colour of a custom property ("--surface" …),
// or null when it is not set or not a colour.
export function terminalColours(read: (property: string) => Rgba | null): TerminalColours {
  const background = read("--surface") ?? FALLBACK_BACKGROUND;
  const foreground = read("--mantine-color-text") ?? FALLBACK_FOREGROUND;
  const accent = read("--accent") ?? FALLBACK_ACCENT;
  const theme: Record<string, string> = {
    background: hex(background),
    foreground: hex(foreground),
    cursor: hex(accent),
    cursorAccent: hex(background),
    selectionBackground: alpha(accent, 0.28),
    selectionInactiveBackground: alpha(GREY, 0.2),
    scrollbarSliderBackground: alpha(GREY, 0.25),
    scrollbarSliderHoverBackground: alpha(GREY, 0.4),
    scrollbarSliderActiveBackground: alpha(GREY, 0.5),
  };
  for (const bright of [false, true]) {
    const prefix = bright ? "--term-bright-" : "--term-";
    for (const name of CHROMATIC) {
      const c = read(`${prefix}${name}`);
      if (c) theme[THEME_KEY(name, bright)] = hex(mix(c, accent, 0.12));
    }
    for (const name of NEUTRAL) {
      const c = read(`${prefix}${name}`);
      if (c) theme[THEME_KEY(name, bright)] = hex(mix(c, foreground, 0.35));
    }
  }
  const accentHex = hex(accent);
  return {
    theme: theme as ITheme,
    find: {
      matchBackground: hex(mix(background, accent, 0.22)),
      activeMatchBackground: hex(mix(background, accent, 0.55)),
      matchBorder: accentHex,
      activeMatchBorder: accentHex,
      matchOverviewRuler: accentHex,
      activeMatchColorOverviewRuler: accentHex,
    },
  };
}
