import { defineConfig } from "vitest/config";

// The settings catalogue, which the Preferences dialog and the workspace manager share, names the chunk
// that holds it.
const SETTINGS_CATALOGUE = /\/src\/prefs\/catalogue\.ts$/;

// The build goes where the native build asks (TOVREL_WEB_OUT), so that several build folders never
// share one output folder; the native build embeds it into the executable.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
  build: {
    outDir: process.env.TOVREL_WEB_OUT ?? "dist",
    emptyOutDir: true,
    // Everything is a file of the page's own origin: no data: fonts or scripts under the policy.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      output: {
        // The connection dialog's providers and presets are a piece of their own, loaded with it.
        manualChunks: (id) => (/\/src\/connect\/connectionPresets\.ts$/.test(id) ? "connectionPresets" : undefined),
        chunkFileNames: (chunk) =>
          chunk.moduleIds.some((id) => SETTINGS_CATALOGUE.test(id))
            ? "assets/SettingsCatalog-[hash].js"
            : "assets/[name]-[hash].js",
      },
      // The component library marks its modules "use client", which means nothing in a page bundle.
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
    // A test's limit guards against a hang; it is no measure of speed. On a busy 2-core machine a test
    // that renders a dialog can take several times Vitest's default of 5 s.
    testTimeout: 30_000,
  },
});
