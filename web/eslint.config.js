// Lints the page's TypeScript: `npm run lint` (also run by scripts/test.sh). Errors are kept for what
// points at a fault; rules about layout or taste are off or warnings.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";
import { layersPlugin } from "./layers.js";

export default tseslint.config(
  // Generated modules are checked by the test that regenerates them.
  { ignores: ["dist/", "node_modules/", "**/*.gen.ts"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    files: ["**/*.{js,mjs,ts,tsx}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { layers: layersPlugin },
    rules: {
      // Imports between the folders of src/ run downward (web/layers.js).
      "layers/downward": "error",
      // The page is not built with the React compiler; these rules only judge whether it could be, and
      // the patterns they reject (reading refs while rendering, state set from an effect, components
      // picked from a table) are deliberate here.
      "react-hooks/refs": "off",
      "react-hooks/set-state-in-effect": "off",
      "react-hooks/purity": "off",
      "react-hooks/use-memo": "off",
      "react-hooks/preserve-manual-memoization": "off",
      "react-hooks/static-components": "off",
      "react-hooks/immutability": "off",
      // Validation of names and addresses matches control characters on purpose.
      "no-control-regex": "off",
      // An interface that names a type after another one is a documented alias, not a mistake.
      "@typescript-eslint/no-empty-object-type": ["error", { allowInterfaces: "with-single-extends" }],
      // Comma sequences such as `(seen.add(k), out.push(k))` are used as statements.
      "@typescript-eslint/no-unused-expressions": ["warn", { allowShortCircuit: true, allowTernary: true }],
      "no-useless-assignment": "warn",
      // Unused names are already errors of the TypeScript compiler (noUnusedLocals/Parameters); `_name`
      // marks one kept on purpose.
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrorsIgnorePattern: "^_" },
      ],
    },
  },
  // A function of the page a person can read whole: at most 150 lines of code, as in the core. A larger
  // one is split along its sections into hooks and modules beside it (docs/WINDOW.md). Tests' tables of
  // cases may run longer.
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["**/*.test.ts"],
    rules: {
      "max-lines-per-function": ["error", { max: 150, skipBlankLines: true, skipComments: true }],
    },
  },
);
