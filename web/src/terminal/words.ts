// Texts typed into terminals and read out of them: shell quoting, the command texts, the path of a
// location as a terminal sees it, the short form of a terminal's folder and the shell's folder reports.
import { displayPath, isLocal, localLocation, localPath, sshLocation } from "../ipc/location";

const PLAIN_WORD = /^[A-Za-z0-9@_%+=:,./-]*$/;

// Text typed into a terminal reaches its line editor as keys: a control character in it (Ctrl+C,
// Ctrl+U, Tab, a line break …) would edit or submit the line instead of staying part of a quoted word,
// and some terminals act on the C1 controls (U+0080 to U+009F, such as CSI) as on their escape sequences.
// A name's raw bytes 0x80 to 0x9F (not UTF-8) stand as U+10FF80 to U+10FF9F and reach the terminal as
// those bytes, which such terminals read as the same C1 controls.
const CONTROL = /[\u0000-\u001f\u007f-\u009f\u{10ff80}-\u{10ff9f}]/u;

// Whether a text can be typed into a shell as part of a command line without acting as keys.
export const typable = (text: string): boolean => !CONTROL.test(text);

// One word for a POSIX shell. A leading "~" or "~/" stays unquoted so that the shell expands it.
export function shellQuote(word: string): string {
  let head = "";
  let rest = word;
  if (rest.startsWith("~/")) {
    head = "~/";
    rest = rest.slice(2);
  } else if (rest === "~") {
    return "~";
  }
  if (PLAIN_WORD.test(rest)) return head + rest;
  return `${head}'${rest.replaceAll("'", "'\\''")}'`;
}

// Changes the shell's folder (submitted with a carriage return).
export function cdCommand(path: string): string {
  return `cd -- ${shellQuote(path)}\r`;
}

// Paths dropped on a terminal: quoted, each followed by a blank, not submitted.
export function insertedPaths(paths: readonly string[]): string {
  return paths.map(shellQuote).join(" ") + " ";
}

// The SSH host of a location ("ssh://host/..."), or null.
export function sshHost(location: string): string | null {
  if (!location.startsWith("ssh://")) return null;
  const rest = location.slice(6);
  const slash = rest.indexOf("/");
  return slash < 0 ? rest : rest.slice(0, slash);
}

function remotePath(location: string, host: string): string {
  const p = location.slice(6 + host.length);
  if (p === "" || p === "/~") return "~";
  if (p.startsWith("/~/")) return p.slice(1);
  return p;
}

// The path to type for `location` into a terminal whose folder is `terminalFolder`: only locations of
// the terminal's own machine have one.
export function terminalPathOf(location: string, terminalFolder: string): string | null {
  const host = sshHost(terminalFolder);
  if (host !== null) {
    if (sshHost(location) !== host) return null;
    return remotePath(location, host);
  }
  if (isLocal(terminalFolder) || terminalFolder.startsWith("/")) {
    const local = localPath(location);
    if (local !== null) return local;
    if (location.startsWith("/")) return location;
  }
  return null;
}

// A terminal's folder for display: "host:path" on SSH, else the local path with the home as "~".
export function displayFolder(folder: string, home: string | null): string {
  const host = sshHost(folder);
  if (host !== null) return `${host}:${remotePath(folder, host)}`;
  const path = displayPath(folder);
  const homePath = home === null ? home : displayPath(home);
  if (homePath && homePath !== "/" && (path === homePath || path.startsWith(homePath + "/")))
    return "~" + path.slice(homePath.length);
  return path;
}

interface FolderReport {
  host: string;
  location: string;
}

// A working-folder report of the shell (OSC 7: "file://host/path" or "kitty-shell-cwd://host/path").
export function parseFolderReport(text: string, terminalHost: string | null): FolderReport | null {
  const t = text.trim();
  let m = /^file:\/\/([^/]*)(\/.*)?$/.exec(t);
  let decode = true;
  if (!m) {
    m = /^kitty-shell-cwd:\/\/([^/]*)(\/.*)?$/.exec(t);
    decode = false;
  }
  if (!m || m[2] === undefined) return null;
  let host: string;
  let path: string;
  try {
    host = decodeURIComponent(m[1]).toLowerCase();
    path = decode ? decodeURIComponent(m[2]) : m[2];
  } catch {
    return null;
  }
  if (host === "localhost") host = "";
  if (/[\0\r\n]/.test(path) || !path.startsWith("/")) return null;
  return { host, location: terminalHost !== null ? sshLocation(terminalHost, path) : localLocation(path) };
}

// Whether a report's host fits the host remembered for the terminal.
export function reportMatches(remembered: string | null, reported: string): boolean {
  return remembered === null || remembered === "" || reported === "" || remembered === reported;
}

const ESCAPED_BYTE = /[\u{10FF00}-\u{10FFFF}]/u;
const encoder = new TextEncoder();

// The bytes a text of the core stands for: U+10FF00 + b is the byte b, everything else its UTF-8.
export function bytesOfText(text: string): Uint8Array {
  if (!ESCAPED_BYTE.test(text)) return encoder.encode(text);
  const out: number[] = [];
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    if (cp >= 0x10ff00) out.push(cp - 0x10ff00);
    else for (const b of encoder.encode(ch)) out.push(b);
  }
  return Uint8Array.from(out);
}

// Raw bytes (a string of code units 0–255, as terminals send mouse reports) in the core's text form.
export function textOfBinary(binary: string): string {
  let out = "";
  for (let i = 0; i < binary.length; i += 1) {
    const c = binary.charCodeAt(i) & 0xff;
    out += c < 0x80 ? String.fromCharCode(c) : String.fromCodePoint(0x10ff00 + c);
  }
  return out;
}

interface DropResult {
  // The text to insert, or null when nothing remains.
  text: string | null;
  // The notice about what was left out, or null.
  notice: { title: string; message: string } | null;
}

function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

// What dropping locations of the window, or files of other applications, on a terminal whose folder
// is `folder` inserts: only what lies on the terminal's own machine has a path there.
export function dropOnTerminal(locations: readonly string[], outside: readonly string[], folder: string): DropResult {
  const host = sshHost(folder);
  const paths: string[] = [];
  let left = 0;
  for (const l of locations) {
    const p = terminalPathOf(l, folder);
    if (p === null) left += 1;
    else paths.push(p);
  }
  if (host === null) paths.push(...outside);
  else left += outside.length;
  // A path that would act as keys is left out too.
  const typed = paths.filter(typable);
  const untypable = paths.length - typed.length;
  const notice =
    left + untypable === 0
      ? null
      : {
          title: typed.length === 0 ? "Nothing to insert" : `${plural(left + untypable, "item")} left out`,
          message:
            left === 0
              ? "Names holding control characters cannot be typed into a terminal."
              : host !== null
                ? `Only files on ${host} have paths in this terminal.`
                : "Only files on this computer have paths in this terminal.",
        };
  return { text: typed.length > 0 ? insertedPaths(typed) : null, notice };
}
