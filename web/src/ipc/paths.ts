// Path functions every view needs. Locations are the core's location strings; local ones begin with
// "local://".

export const PARENT = "..";

const LOCAL = "local://";

export function displayPath(location: string): string {
  return location.startsWith(LOCAL) ? location.slice(LOCAL.length) : location;
}

function encodePath(path: string): string {
  return path
    .split("/")
    .map((segment) => encodeURIComponent(segment))
    .join("/");
}

// The address under which the page may load a local file: the shell's asset scheme.
export function fileUrl(path: string): string {
  const absolute = path.startsWith("/") ? path : `/${path}`;
  return `asset://localhost${encodePath(absolute)}`;
}

export function entryUrl(location: string): string | null {
  return location.startsWith(LOCAL) ? fileUrl(location.slice(LOCAL.length)) : null;
}

interface EntryLike {
  path: string;
  name: string;
  is_dir: boolean;
}

export function archiveUri(entry: EntryLike): string | null {
  if (entry.is_dir || !entry.path.startsWith(LOCAL) || !/\.zip$/i.test(entry.name)) return null;
  return `zip://${entry.path.slice(LOCAL.length)}::/`;
}

const ARCHIVE_ENDINGS = /\.(zip|tar|tgz|tbz|tbz2|txz|tzst|gz|bz2|xz|zst|lz|lzma|7z|cab)$/i;

export function previewArchiveUri(entry: EntryLike): string | null {
  if (entry.is_dir || !entry.path.startsWith(LOCAL) || !ARCHIVE_ENDINGS.test(entry.name)) return null;
  return `zip://${entry.path.slice(LOCAL.length)}::/`;
}

// A location inside a GVfs mount of the runtime folder (not the gvfs folder itself).
export function isGvfs(location: string): boolean {
  return /^local:\/\/\/run\/user\/\d+\/gvfs\/[^/]/.test(location);
}

// The file:// addresses of the local entries, joined by CR LF.
export function dragUris(entries: { path: string }[]): string {
  return entries
    .filter((e) => e.path.startsWith(LOCAL))
    .map((e) => {
      const path = e.path.slice(LOCAL.length);
      if (path.startsWith("//")) {
        const rest = path.slice(2);
        const slash = rest.indexOf("/");
        const host = slash < 0 ? rest : rest.slice(0, slash);
        const tail = slash < 0 ? "" : rest.slice(slash);
        return `file://${host}${encodePath(tail)}`;
      }
      return `file://${encodePath(path)}`;
    })
    .join("\r\n");
}
