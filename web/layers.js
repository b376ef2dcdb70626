// The page's layers, and the lint rule that keeps imports running downward (`npm run lint`, which
// scripts/test.sh runs). Like the core's scripts/check_layers.sh: a folder of src/ may import its own
// files and the folders of the layers below its own, never a folder of its own layer or above.
// Tests (`*.test.ts(x)`) and the test helpers (src/test/) may import anything.
import fs from "node:fs";
import path from "node:path";

// Bottom to top. A folder that is missing is an error: adding a folder means adding it to a layer.
export const LAYERS = [
  // What the page is built on: formatting, the menus' store, the calls into the core, its state, the
  // listings and the store that keeps the state current.
  ["format", "menus"],
  ["ipc"],
  ["state"],
  ["listing"],
  ["prefs"],
  ["servers"],
  ["theme", "navigation", "failures", "files"],
  // Features, each over what it needs.
  ["frame", "tags", "desktop", "updates", "reduce", "tabs", "sidebar"],
  ["fileops"],
  ["rename", "analysis"],
  ["transfers", "archives"],
  ["preview"],
  ["terminal"],
  // The action catalogue binds the features' flows to ids; menus and views offer them.
  ["actions"],
  ["contextmenu"],
  ["views"],
  ["settings"],
  ["workspaces"],
  ["search", "connect", "pathbar"],
  // The window puts it all together; the files at the top of src/ start it.
  ["window"],
  ["."],
];

const rank = new Map(LAYERS.flatMap((folders, i) => folders.map((f) => [f, i])));

// The folder of src/ that holds `file` ("." for the files at its top), or null outside src/.
function folderOf(src, file) {
  const relative = path.relative(src, file);
  if (relative.startsWith("..") || path.isAbsolute(relative)) return null;
  const parts = relative.split(path.sep);
  if (parts.length > 1) return parts[0];
  // "../failures" names the folder's index; "./App" a file at the top.
  return fs.statSync(file, { throwIfNoEntry: false })?.isDirectory() ? parts[0] : ".";
}

const downward = {
  meta: {
    type: "problem",
    docs: { description: "imports between the page's folders run down the layer table" },
    schema: [],
  },
  create(context) {
    const file = context.filename;
    const src = path.join(path.dirname(new URL(import.meta.url).pathname), "src");
    const from = folderOf(src, file);
    if (from === null || from === "test" || /\.test\.tsx?$/.test(file)) return {};
    const check = (node, source) => {
      if (typeof source !== "string" || !source.startsWith(".")) return;
      const to = folderOf(src, path.resolve(path.dirname(file), source));
      if (to === null || to === from) return;
      if (!rank.has(from) || !rank.has(to)) {
        context.report({ node, message: `The folder "${rank.has(from) ? to : from}" has no layer in web/layers.js.` });
        return;
      }
      if (rank.get(to) < rank.get(from)) return;
      context.report({
        node,
        message: `"${from}" may not import "${to}", which is not in a layer below it (web/layers.js).`,
      });
    };
    return {
      ImportDeclaration: (node) => check(node, node.source.value),
      ExportNamedDeclaration: (node) => node.source && check(node, node.source.value),
      ExportAllDeclaration: (node) => check(node, node.source.value),
      ImportExpression: (node) => node.source.type === "Literal" && check(node, node.source.value),
    };
  },
};

export const layersPlugin = { rules: { downward } };
