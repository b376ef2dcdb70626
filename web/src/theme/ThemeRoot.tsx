// The root of the page's look: the preferences provider, the component library themed from the current
// palette and style, the fonts and base styles, and the preferences error banner.
import "@mantine/core/styles.css";
import "@fontsource-variable/inter";
import "./base.css";

import { Alert, MantineProvider } from "@mantine/core";
import { useMediaQuery } from "@mantine/hooks";
import { useMemo, useState, type ReactNode } from "react";

import { PrefsProvider, usePrefs } from "../prefs/PrefsProvider";
import type { PrefsStoreOptions } from "../prefs/store";
import { buildTheme, noSchemeStorage, variablesResolver } from "./mantine";
import { paletteById, resolveScheme, type Palette, type Scheme } from "./palettes";

// The system's light or dark preference, following changes while the window is open.
export function useSystemScheme(): Scheme {
  const dark = useMediaQuery("(prefers-color-scheme: dark)", false, { getInitialValueInEffect: false });
  return dark ? "dark" : "light";
}

// The current palette and the scheme in use.
export function useTheme(): { palette: Palette; scheme: Scheme } {
  const { prefs } = usePrefs();
  const system = useSystemScheme();
  return { palette: paletteById(prefs.palette), scheme: resolveScheme(prefs.theme, system === "dark") };
}

function PrefsErrorBanner() {
  const { persistenceError, scaleError } = usePrefs();
  const text = [persistenceError, scaleError].filter((e): e is string => !!e).join("\n");
  const [dismissed, setDismissed] = useState<string | null>(null);
  if (!text || text === dismissed) return null;
  return (
    <Alert
      className="prefs-error-banner"
      color="red"
      variant="filled"
      title="Could not load or save preferences"
      withCloseButton
      onClose={() => setDismissed(text)}
      data-testid="prefs-error"
    >
      {text}
    </Alert>
  );
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const { palette, scheme } = useTheme();
  const theme = useMemo(() => buildTheme(palette), [palette]);
  const resolver = useMemo(() => variablesResolver(palette), [palette]);
  return (
    <MantineProvider theme={theme} cssVariablesResolver={resolver} colorSchemeManager={noSchemeStorage} forceColorScheme={scheme}>
      <PrefsErrorBanner />
      {children}
    </MantineProvider>
  );
}

// Wraps the whole page: preferences first, then the theme built from them.
export function ThemeRoot({ children, prefsOptions }: { children: ReactNode; prefsOptions?: PrefsStoreOptions }) {
  return (
    <PrefsProvider options={prefsOptions}>
      <ThemeProvider>{children}</ThemeProvider>
    </PrefsProvider>
  );
}
