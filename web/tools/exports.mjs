// Finds the page's exports that no other module reads: `node tools/exports.mjs` lists those read only in
// their own file (or nowhere) and those read only by tests, and exits 1 when there are any of the first
// kind (`npm run lint` runs it). A name is read where the compiler resolves an identifier to it, through
// imports, namespace imports and re-exports alike (a folder's index re-exporting a name reads it). The
// generated modules are left out: their wrappers are the catalogue's, whether used or not.
import path from "node:path";
import ts from "typescript";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const configFile = path.join(root, "tsconfig.json");
const config = ts.getParsedCommandLineOfConfigFile(configFile, {}, {
  ...ts.sys,
  onUnRecoverableConfigFileDiagnostic: (d) => {
    throw new Error(ts.flattenDiagnosticMessageText(d.messageText, "\n"));
  },
});
const program = ts.createProgram(config.fileNames, config.options);
const checker = program.getTypeChecker();
const sources = program.getSourceFiles().filter((f) => !f.isDeclarationFile && f.fileName.startsWith(path.join(root, "src")));
const isTest = (file) => /\.test\.tsx?$/.test(file) || file.includes("/src/test/");
const generated = (file) => file.endsWith(".gen.ts");

function original(symbol) {
  if (symbol && symbol.flags & ts.SymbolFlags.Alias) {
    try {
      return checker.getAliasedSymbol(symbol);
    } catch {
      return symbol;
    }
  }
  return symbol;
}

// The files that read each symbol.
const readers = new Map();
for (const file of sources) {
  const visit = (node) => {
    if (ts.isIdentifier(node)) {
      const symbol = original(checker.getSymbolAtLocation(node));
      if (symbol) {
        let files = readers.get(symbol);
        if (!files) readers.set(symbol, (files = new Set()));
        files.add(file.fileName);
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
}

const ownOnly = [];
const testsOnly = [];
for (const file of sources) {
  if (isTest(file.fileName) || generated(file.fileName)) continue;
  const module = checker.getSymbolAtLocation(file);
  if (!module) continue;
  for (const exported of checker.getExportsOfModule(module)) {
    if (exported.name === "default") continue;
    const symbol = original(exported);
    if (!symbol.declarations?.some((d) => d.getSourceFile() === file)) continue;
    const others = [...(readers.get(symbol) ?? [])].filter((f) => f !== file.fileName);
    const where = `${path.relative(root, file.fileName)}: ${exported.name}`;
    if (others.length === 0) ownOnly.push(where);
    else if (others.every(isTest)) testsOnly.push(`${where} (${others.map((f) => path.relative(root, f)).join(", ")})`);
  }
}

if (process.argv.includes("--tests")) {
  console.log(`Exported and read only by tests (${testsOnly.length}):`);
  for (const line of testsOnly) console.log(`  ${line}`);
}
if (ownOnly.length > 0) {
  console.log(`Exported but read by no other module; drop the export (${ownOnly.length}):`);
  for (const line of ownOnly) console.log(`  ${line}`);
  process.exit(1);
}
