// Running files in a terminal: which entries count as commands (and with which interpreter), which
// are project files with targets, where an entry lies, and the text typed to run a command there.
import { shellQuote, typable } from "./words";
import { isLocal, LOCAL_SCHEME } from "../ipc/location";

export { typable };

// What decides whether an entry runs: its name, its kind and its permission bits.
export interface RunnableEntry {
  name: string;
  is_dir: boolean;
  mode?: number | null;
}

// The interpreter of a script that is not executable itself, by its lower-cased extension.
const INTERPRETERS: Readonly<Record<string, string>> = {
  sh: "sh",
  bash: "bash",
  zsh: "zsh",
  fish: "fish",
  py: "python3",
  rb: "ruby",
  pl: "perl",
  php: "php",
  lua: "lua",
  js: "node",
  mjs: "node",
  cjs: "node",
};

const TARGET_FILES = new Set(["Makefile", "makefile", "GNUmakefile", "justfile", "Justfile", ".justfile", "package.json"]);

// The command that runs the entry, from its own folder; null when it does not count as a command.
// An executable file runs itself; a script runs with the interpreter its extension names.
export function commandOf(entry: RunnableEntry): string | null {
  if (entry.is_dir || !typable(entry.name) || entry.name === "") return null;
  const self = `./${shellQuote(entry.name)}`;
  if (entry.mode != null && (entry.mode & 0o111) !== 0) return self;
  const dot = entry.name.lastIndexOf(".");
  if (dot < 0) return null;
  const interpreter = INTERPRETERS[entry.name.slice(dot + 1).toLowerCase()];
  return interpreter ? `${interpreter} ${self}` : null;
}

// Makefiles, justfiles and package manifests: their targets are offered to run.
export const hasTargets = (entry: RunnableEntry): boolean => !entry.is_dir && TARGET_FILES.has(entry.name);

// The entry runs as a command or has targets.
export const runnable = (entry: RunnableEntry): boolean => commandOf(entry) !== null || hasTargets(entry);

// The folder and the name of a location on this computer ("local://") or an SSH host ("ssh://host");
// null for other locations, for one without a separator after its prefix, an empty name, or an SSH
// location ending in "~".
export function splitLocation(location: string): { folder: string; name: string } | null {
  let prefix: string;
  if (isLocal(location)) prefix = LOCAL_SCHEME;
  else if (location.startsWith("ssh://")) {
    const slash = location.indexOf("/", 6);
    prefix = slash < 0 ? location : location.slice(0, slash);
    if (location.endsWith("~")) return null;
  } else return null;
  const rest = location.slice(prefix.length);
  const cut = Math.max(rest.lastIndexOf("/"), rest.lastIndexOf("\\"));
  if (cut < 0) return null;
  const name = rest.slice(cut + 1);
  if (name === "") return null;
  const head = rest.slice(0, cut);
  return { folder: prefix + (head === "" ? rest[cut] : head), name };
}

// The line that runs `command`: in `folder` first when one is given. Submitted with a carriage return.
export function runCommandText(command: string, folder: string | null): string {
  return folder === null ? `${command}\r` : `cd -- ${shellQuote(folder)} && ${command}\r`;
}
