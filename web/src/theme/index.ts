// Themes and styles: palettes, custom properties (listed in vars.ts), the component library's theme,
// the interface scale and the page's root.
export * from "./palettes";
export * from "./vars";
export * from "./mantine";
export * from "./scale";
export { ThemeRoot, ThemeProvider, useTheme, useSystemScheme } from "./ThemeRoot";
export { StyleChoices, InterfaceScaleControl, PaletteSwatch } from "./controls";
