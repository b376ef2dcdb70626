// The component library's theme and its per-scheme variables, built from the current palette.
import {
  createTheme,
  type CSSVariablesResolver,
  type MantineColorSchemeManager,
  type MantineColorsTuple,
  type MantineThemeOverride,
} from "@mantine/core";

import { mixHex, PALETTES, type Palette } from "./palettes";
import { SHARED_VARIABLES, schemeVariables } from "./vars";

const FONT_FAMILY = '"Inter Variable", Inter, system-ui, -apple-system, "Segoe UI", Cantarell, Ubuntu, "Noto Sans", sans-serif';
const MONOSPACE_FAMILY = 'ui-monospace, "JetBrains Mono", "Cascadia Code", "Fira Code", monospace';

const GRAY_FRACTIONS = [0.025, 0.055, 0.1, 0.16, 0.3, 0.45, 0.58, 0.7, 0.82, 0.9];

// "gray": the light side's surface mixed toward its text.
export function grayScale(palette: Palette): MantineColorsTuple {
  const { surface, text } = palette.light;
  return GRAY_FRACTIONS.map((f) => mixHex(surface, text, f)) as unknown as MantineColorsTuple;
}

// "dark": the dark side from its text down to its chrome.
export function darkScale(palette: Palette): MantineColorsTuple {
  const d = palette.dark;
  return [
    d.text,
    mixHex(d.text, d.dim, 0.5),
    d.dim,
    d.faint,
    mixHex(d.raised, d.ink, 0.16),
    mixHex(d.raised, d.ink, 0.08),
    d.raised,
    d.surface,
    d.sunken,
    d.chrome,
  ] as MantineColorsTuple;
}

export function buildTheme(palette: Palette): MantineThemeOverride {
  const colors: Record<string, MantineColorsTuple> = {};
  for (const p of PALETTES) colors[p.id] = [...p.scale] as unknown as MantineColorsTuple;
  colors.gray = grayScale(palette);
  colors.dark = darkScale(palette);
  return createTheme({
    colors,
    primaryColor: palette.accent,
    primaryShade: { light: 6, dark: 5 },
    autoContrast: true,
    luminanceThreshold: 0.179,
    fontFamily: FONT_FAMILY,
    fontFamilyMonospace: MONOSPACE_FAMILY,
    headings: { fontWeight: "600" },
    defaultRadius: "md",
    radius: { xs: "2px", sm: "3px", md: "4px", lg: "6px", xl: "8px" },
    shadows: {
      xs: "0 1px 2px rgb(0 0 0 / 0.06)",
      sm: "0 1px 2px rgb(0 0 0 / 0.06), 0 2px 6px -2px rgb(0 0 0 / 0.08)",
      md: "0 4px 12px -4px rgb(0 0 0 / 0.14), 0 2px 4px -2px rgb(0 0 0 / 0.06)",
      lg: "0 16px 40px -12px rgb(0 0 0 / 0.28), 0 4px 12px -4px rgb(0 0 0 / 0.1)",
      xl: "0 28px 64px -16px rgb(0 0 0 / 0.4), 0 8px 20px -8px rgb(0 0 0 / 0.16)",
    },
    cursorType: "default",
    focusRing: "auto",
    components: {
      Tooltip: {
        defaultProps: { openDelay: 450, radius: "sm", fz: "xs", transitionProps: { transition: "fade", duration: 120 } },
      },
      ActionIcon: { defaultProps: { variant: "subtle", color: "gray", radius: "md" } },
      Button: { defaultProps: { radius: "md" } },
      SegmentedControl: { defaultProps: { radius: "md" } },
      Modal: {
        defaultProps: {
          centered: true,
          radius: "lg",
          shadow: "xl",
          padding: "lg",
          overlayProps: { backgroundOpacity: 0.3, blur: 0 },
          transitionProps: { transition: "fade", duration: 100 },
        },
      },
      Paper: { defaultProps: { radius: "lg" } },
      Notification: { defaultProps: { radius: "lg" } },
      Menu: { defaultProps: { radius: "md", shadow: "lg" } },
      Popover: { defaultProps: { radius: "md", shadow: "lg" } },
      Combobox: { defaultProps: { radius: "md", shadow: "lg" } },
      Progress: { defaultProps: { radius: "xl" } },
    },
  });
}

// The palette roles and derived properties of each scheme, on top of the library's own variables.
export function variablesResolver(palette: Palette): CSSVariablesResolver {
  return () => ({
    variables: { ...SHARED_VARIABLES },
    light: schemeVariables(palette, "light"),
    dark: schemeVariables(palette, "dark"),
  });
}

// The scheme lives in the preferences only: the library keeps nothing of its own.
export const noSchemeStorage: MantineColorSchemeManager = {
  get: (defaultValue) => defaultValue,
  set: () => undefined,
  subscribe: () => undefined,
  unsubscribe: () => undefined,
  clear: () => undefined,
};
