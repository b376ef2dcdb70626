// The targets of a project file (Makefile, justfile, package.json), read from its text: what "Run in
// Terminal" offers for it, each with the command line that runs it from the file's folder.
import { typable } from "./run";
import { shellQuote } from "./words";

interface RunTarget {
  label: string;
  command: string;
}

// Lock files that pick the package manager, in the order they are looked for.
export const LOCK_FILES: readonly (readonly [string, string])[] = [
  ["pnpm-lock.yaml", "pnpm run"],
  ["yarn.lock", "yarn run"],
  ["bun.lock", "bun run"],
  ["bun.lockb", "bun run"],
];

const MAKE_NAME = /^[A-Za-z0-9_][A-Za-z0-9_./-]*$/;
const JUST_RECIPE = /^@?([A-Za-z_][A-Za-z0-9_-]*)\s*:(?!=)/;
const JUST_KEYWORDS = new Set(["set", "alias", "export", "import", "mod"]);

const lines = (text: string) => text.split(/\r?\n/);

// One word that the shell takes literally: unlike a path, a leading "~" is quoted too.
function literalWord(word: string): string {
  return word.startsWith("~") ? `'${word.replaceAll("'", "'\\''")}'` : shellQuote(word);
}

// "make", then every rule's targets in order of appearance, once each.
export function makeTargets(text: string): RunTarget[] {
  const joined: string[] = [];
  let carry = "";
  for (const line of lines(text)) {
    if (line.endsWith("\\")) {
      carry += line.slice(0, -1) + " ";
      continue;
    }
    joined.push(carry + line);
    carry = "";
  }
  if (carry !== "") joined.push(carry);
  const names: string[] = [];
  const seen = new Set<string>();
  for (const line of joined) {
    if (line === "" || /^[\s#:=]/.test(line)) continue;
    const colon = line.indexOf(":");
    if (colon < 0) continue;
    // An assignment whose value holds a colon ("PATH_LIST = a:b") is no rule.
    if (line.slice(0, colon).includes("=")) continue;
    const after = line[colon + 1] === ":" ? colon + 2 : colon + 1;
    if (line[after] === ":" || line[after] === "=") continue;
    for (const name of line.slice(0, colon).split(/\s+/)) {
      if (!MAKE_NAME.test(name) || seen.has(name)) continue;
      seen.add(name);
      names.push(name);
    }
  }
  return [{ label: "make", command: "make" }, ...names.map((n) => ({ label: `make ${n}`, command: `make ${shellQuote(n)}` }))];
}

// "just", then every recipe without parameters, except the keywords that start settings and imports.
export function justTargets(text: string): RunTarget[] {
  const out: RunTarget[] = [{ label: "just", command: "just" }];
  for (const line of lines(text)) {
    const m = JUST_RECIPE.exec(line);
    if (!m || JUST_KEYWORDS.has(m[1])) continue;
    out.push({ label: `just ${m[1]}`, command: `just ${m[1]}` });
  }
  return out;
}

// The package manager that runs the scripts, by the lock files beside the manifest.
export function packageRunner(present: (name: string) => boolean): string {
  return LOCK_FILES.find(([name]) => present(name))?.[1] ?? "npm run";
}

// The scripts of a package manifest in order; none when the text is not JSON or has no scripts.
// A script whose name cannot be typed into a shell (it holds control characters) is left out.
export function packageTargets(text: string, runner: string): RunTarget[] {
  let scripts: unknown;
  try {
    scripts = (JSON.parse(text) as { scripts?: unknown } | null)?.scripts;
  } catch {
    return [];
  }
  if (!scripts || typeof scripts !== "object" || Array.isArray(scripts)) return [];
  return Object.keys(scripts)
    .filter(typable)
    .map((key) => ({ label: `${runner} ${key}`, command: `${runner} ${literalWord(key)}` }));
}

// The targets of a project file by its name; `present` tells which lock files lie beside it.
export function targetsOf(name: string, text: string, present: (name: string) => boolean): RunTarget[] {
  if (name === "package.json") return packageTargets(text, packageRunner(present));
  if (/^(?:GNUmakefile|[Mm]akefile)$/.test(name)) return makeTargets(text);
  if (/^(?:\.?justfile|Justfile)$/.test(name)) return justTargets(text);
  return [];
}
