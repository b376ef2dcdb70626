/*
 * CSS custom properties of the page. Every colour in a style rule comes from one of these; the theme
 * provider sets them on the document root for the scheme in use (`data-mantine-color-scheme`).
 *
 * Palette roles (per scheme, from the current palette):
 *   --chrome            window background around the panes: header bar, sidebar, status bar
 *   --chrome-glow       soft gradient painted over --chrome ("none" when the palette has none)
 *   --surface           panes' background (also --mantine-color-body)
 *   --surface-raised    menus, dialogs, cards, fields on the surface (also --mantine-color-default)
 *   --surface-sunken    wells and inset areas
 *   --page-bg           a document page shown inside a preview
 *   --mantine-color-text  main text colour
 *   --text-dim          secondary text and icons (also --mantine-color-dimmed)
 *   --text-faint        tertiary text, hints
 *   --ink               colour that borders, hover and press tints are mixed from
 *   --shadow-ink        colour that shadows are mixed from
 *   --folder-tint       colour that the folder icon colour is mixed from
 *
 * Derived properties:
 *   --accent                the filled primary colour (palette accent: shade 6 light, 5 dark)
 *   --field-bg, --field-bg-hover      input and field backgrounds
 *   --border, --border-strong         hairlines and stronger separators
 *   --hover, --press                  pointer hover and press tints
 *   --selected-bg, --selected-bg-strong, --selected-border   selected items (fainter in the inactive pane)
 *   --cursor-ring, --focus-ring       keyboard cursor and focus outlines
 *   --drop-bg                         drop target highlight
 *   --sidebar-active                  active sidebar place
 *   --folder-color                    folder icons
 *   --page-border                     border of a previewed page
 *   --segment-indicator               indicator of segmented controls
 *   --card-shadow, --shadow-pop       resting cards; popping layers (menus, dialogs)
 *   --glass                           translucent raised surface
 *   --ease                            the timing curve of transitions
 *   --remote-marker                   marker of remote locations
 *   --checker-a, --checker-b          the two squares of the transparency checkerboard
 *   --code-bg                         code and monospace blocks
 *
 * Terminal colours: --term-black, --term-red, --term-green, --term-yellow, --term-blue, --term-magenta,
 * --term-cyan, --term-white and the bright ones --term-bright-black ... --term-bright-white.
 *
 * Preview properties (set on a theme card or swatch by previewVariables, not on the root):
 *   --tp-chrome, --tp-glow, --tp-surface, --tp-ink, --tp-text, --tp-dim, --tp-sunken, --tp-accent,
 *   --tp-folder, --tp-selected, --tp-active, --tp-pigment-1 ... --tp-pigment-3, --tp-landscape-shade
 *
 * Classes of base.css: truncate, bare, icon-box, center-stack, section-label, list-row (reads --row-height,
 * --row-padding and --row-radius set by its container), selectable (text that can be selected, such as
 * values in dialogs and paths; everything else cannot be selected except inputs).
 *
 * Mantine's own variables (--mantine-color-*, --mantine-primary-color-*, --mantine-radius-*,
 * --mantine-shadow-*, --mantine-font-family ...) are available as usual.
 */
import { accentOf, type Palette, type Scheme } from "./palettes";

type CssVariables = Record<`--${string}`, string>;

const mix = (colour: string, percent: number, other = "transparent", space = "srgb") =>
  `color-mix(in ${space}, ${colour} ${percent}%, ${other})`;
const ink = (p: number) => mix("var(--ink)", p);
const accent = (p: number) => mix("var(--accent)", p);
const shadow = (p: number) => mix("var(--shadow-ink)", p);

// The palette roles of one side.
function roleVariables(palette: Palette, scheme: Scheme): CssVariables {
  const s = palette[scheme];
  return {
    "--chrome": s.chrome,
    "--chrome-glow": s.glow ?? "none",
    "--surface": s.surface,
    "--mantine-color-body": s.surface,
    "--surface-raised": s.raised,
    "--mantine-color-default": s.raised,
    "--surface-sunken": s.sunken,
    "--page-bg": s.page,
    "--mantine-color-text": s.text,
    "--text-dim": s.dim,
    "--mantine-color-dimmed": s.dim,
    "--text-faint": s.faint,
    "--ink": s.ink,
    "--shadow-ink": s.shadow,
    "--folder-tint": s.folderTint,
  };
}

// Properties that are the same in both schemes.
export const SHARED_VARIABLES: CssVariables = {
  "--accent": "var(--mantine-primary-color-filled)",
  "--cursor-ring": accent(70),
  "--focus-ring": accent(55),
  "--drop-bg": accent(18),
  "--glass": mix("var(--surface-raised)", 91),
  "--ease": "cubic-bezier(.2, 0, 0, 1)",
};

const DERIVED: Record<Scheme, CssVariables> = {
  light: {
    "--field-bg": ink(4.5),
    "--field-bg-hover": ink(7),
    "--border": ink(8),
    "--border-strong": ink(14),
    "--hover": ink(4.5),
    "--press": ink(8),
    "--selected-bg": accent(16),
    "--selected-bg-strong": accent(22),
    "--selected-border": accent(38),
    "--sidebar-active": accent(14),
    "--folder-color": mix("var(--accent)", 78, "var(--folder-tint)", "oklab"),
    "--page-border": ink(16),
    "--segment-indicator": "var(--surface-raised)",
    "--card-shadow": `0 0 0 1px var(--border), 0 1px 2px ${shadow(4)}, 0 4px 18px -6px ${shadow(10)}`,
    "--shadow-pop": `0 16px 48px -12px ${shadow(30)}, 0 4px 14px -6px ${shadow(14)}`,
    "--remote-marker": "var(--mantine-color-teal-7)",
    "--checker-a": mix("var(--surface-sunken)", 70, "var(--surface)"),
    "--checker-b": mix("var(--surface-sunken)", 92, "var(--ink)"),
    "--code-bg": "var(--surface-sunken)",
  },
  dark: {
    "--field-bg": ink(5),
    "--field-bg-hover": ink(8),
    "--border": ink(7),
    "--border-strong": ink(13),
    "--hover": ink(5),
    "--press": ink(9),
    "--selected-bg": accent(26),
    "--selected-bg-strong": accent(33),
    "--selected-border": accent(50),
    "--sidebar-active": accent(20),
    "--folder-color": mix("var(--accent)", 70, "var(--folder-tint)", "oklab"),
    "--page-border": ink(12),
    "--segment-indicator": mix("var(--surface-raised)", 88, "var(--ink)"),
    "--card-shadow": `0 0 0 1px var(--border), 0 2px 4px ${shadow(25)}, 0 10px 30px -10px ${shadow(50)}`,
    "--shadow-pop": `0 18px 50px -10px ${shadow(65)}, 0 4px 14px -4px ${shadow(45)}`,
    "--remote-marker": "var(--mantine-color-teal-4)",
    "--checker-a": mix("var(--surface)", 97, "var(--ink)"),
    "--checker-b": mix("var(--surface)", 93, "var(--ink)"),
    "--code-bg": mix("var(--surface-sunken)", 80, "var(--chrome)"),
  },
};

function derivedVariables(scheme: Scheme): CssVariables {
  return { ...DERIVED[scheme] };
}

const TERMINAL_COLOURS = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"] as const;

// [light, dark, bright light, bright dark] of each terminal colour.
const TERMINAL_TABLE: Record<(typeof TERMINAL_COLOURS)[number], [string, string, string, string]> = {
  black: ["#24292f", "#3b4048", "#57606a", "#6b7480"],
  red: ["#b3261e", "#f0716c", "#cf3a32", "#ff8f8a"],
  green: ["#1a7f37", "#6cc788", "#2a9148", "#8adba1"],
  yellow: ["#8a6100", "#e3b95f", "#a06f00", "#f0cf7e"],
  blue: ["#0b62c4", "#6eaef5", "#2277d8", "#92c3fa"],
  magenta: ["#8e3bb5", "#c792ea", "#a24fc8", "#d8aef2"],
  cyan: ["#0e7c86", "#5cc8d0", "#1690a0", "#7fdae0"],
  white: ["#6e7781", "#c9d1d9", "#8c959f", "#eef1f4"],
};

function terminalVariables(scheme: Scheme): CssVariables {
  const out: CssVariables = {};
  const dark = scheme === "dark" ? 1 : 0;
  for (const name of TERMINAL_COLOURS) {
    out[`--term-${name}`] = TERMINAL_TABLE[name][dark];
    out[`--term-bright-${name}`] = TERMINAL_TABLE[name][2 + dark];
  }
  return out;
}

// Everything set on the root for one scheme of a palette. In the dark scheme a filled accent element is
// lighter under the pointer (shade 4) than at rest (shade 5).
export function schemeVariables(palette: Palette, scheme: Scheme): CssVariables {
  const out: CssVariables = {
    ...roleVariables(palette, scheme),
    ...derivedVariables(scheme),
    ...terminalVariables(scheme),
  };
  if (scheme === "dark") out["--mantine-primary-color-filled-hover"] = palette.scale[4];
  return out;
}

// The colours of a palette's preview (theme cards, the feature card, swatches) for a scheme.
export function previewVariables(palette: Palette, scheme: Scheme): CssVariables {
  const s = palette[scheme];
  const a = accentOf(palette, scheme);
  const dark = scheme === "dark";
  return {
    "--tp-chrome": s.chrome,
    "--tp-glow": s.glow ?? "none",
    "--tp-surface": s.surface,
    "--tp-ink": s.ink,
    "--tp-text": s.text,
    "--tp-dim": s.dim,
    "--tp-sunken": s.sunken,
    "--tp-accent": a,
    "--tp-folder": mix(a, dark ? 70 : 78, s.folderTint, "oklab"),
    "--tp-selected": mix(a, dark ? 22 : 13),
    "--tp-active": mix(a, dark ? 20 : 14),
    "--tp-pigment-1": palette.pigments[0],
    "--tp-pigment-2": palette.pigments[1],
    "--tp-pigment-3": palette.pigments[2],
    "--tp-landscape-shade": dark ? "#050a18" : "transparent",
  };
}
