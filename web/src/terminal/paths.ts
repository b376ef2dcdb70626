// Paths printed in a terminal: finding them in a line of output and resolving them against the
// terminal's folder, so that the view can turn them into links.
import { sshHost } from "./words";
import { displayPath, localLocation, localPath } from "../ipc/location";

interface FoundPath {
  // Columns in the line's text, end exclusive.
  start: number;
  end: number;
  candidates: string[];
  // Quoted, or shaped like a path (holds "/", begins "~/", or has an extension).
  strong: boolean;
}

const PATH_CHARS = /^(?:[A-Za-z]:)?[\p{L}\p{N}_.~@+\-/\\ ]+$/u;
const FILE_NAME = /^[\p{L}\p{N}_@+-][\p{L}\p{N}_@+.-]*\.\p{L}[\p{L}\p{N}]{0,9}$/u;
const LINE_AND_COLUMN = /(?::\d+){1,2}:?$/;
const TRAILING_MARKS = /[.:!?]+$/;
const TOKEN = /[^\s"'`<>|()[\]{},;]+/g;

function looksLikePath(text: string): boolean {
  if (!PATH_CHARS.test(text)) return false;
  return text.includes("/") || text.startsWith("~/") || FILE_NAME.test(text);
}

function candidates(path: string): string[] {
  return /^[ab]\//.test(path) && path.length > 2 ? [path, path.slice(2)] : [path];
}

// The paths in one line of output, ordered by their start.
export function findPaths(line: string): FoundPath[] {
  const found: FoundPath[] = [];
  const quoted: [number, number][] = [];
  const quote = /(["'`])([^"'`\r\n]*?)\1/g;
  for (let m = quote.exec(line); m; m = quote.exec(line)) {
    const start = m.index + 1;
    quoted.push([m.index, m.index + m[0].length]);
    const text = m[2].replace(LINE_AND_COLUMN, "").replace(TRAILING_MARKS, "");
    if (text === "" || text.includes("://") || !looksLikePath(text)) continue;
    found.push({ start, end: start + text.length, candidates: candidates(text), strong: true });
  }
  for (let m = TOKEN.exec(line); m; m = TOKEN.exec(line)) {
    let start = m.index;
    const tokenEnd = m.index + m[0].length;
    if (quoted.some(([a, b]) => start < b && tokenEnd > a)) continue;
    let text = m[0];
    if (text.includes("://")) continue;
    const eq = text.lastIndexOf("=");
    if (eq >= 0) {
      start += eq + 1;
      text = text.slice(eq + 1);
    }
    if (text !== "..") text = text.replace(TRAILING_MARKS, "").replace(LINE_AND_COLUMN, "").replace(TRAILING_MARKS, "");
    if (text === "" || !PATH_CHARS.test(text)) continue;
    if (text !== ".." && !/[\p{L}\p{N}_]/u.test(text)) continue;
    found.push({ start, end: start + text.length, candidates: candidates(text), strong: looksLikePath(text) });
  }
  return found.sort((a, b) => a.start - b.start);
}

function combine(base: string[], path: string, floor: number | null): string[] | null {
  const out = [...base];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (floor !== null && out.length <= floor) return null;
      out.pop();
      continue;
    }
    out.push(part);
  }
  return out;
}

// The location of a path printed in a terminal whose folder is `folder`; null when it cannot be told.
export function resolvePath(path: string, folder: string, home: string | null): string | null {
  if (/^~[^/]/.test(path)) return null;
  const host = sshHost(folder);
  if (host !== null) {
    let remote = folder.slice(6 + host.length);
    if (remote === "") remote = "/~";
    let segments: string[] | null;
    if (path.startsWith("/")) segments = combine([], path, null);
    else if (path.startsWith("~")) segments = combine(["~"], path.slice(1), 1);
    else {
      const base = remote.split("/").filter((s) => s !== "");
      segments = combine(base, path, base[0] === "~" ? 1 : null);
    }
    return segments ? `ssh://${host}/${segments.join("/")}` : null;
  }
  const folderPath = localPath(folder);
  if (folderPath === null) return null;
  let base: string[];
  let rest = path;
  if (path.startsWith("/")) base = [];
  else if (path.startsWith("~")) {
    if (!home) return null;
    base = displayPath(home)
      .split("/")
      .filter((s) => s !== "");
    rest = path.slice(1);
  } else base = folderPath.split("/").filter((s) => s !== "");
  const segments = combine(base, rest, null)!;
  return localLocation(`/${segments.join("/")}`);
}
