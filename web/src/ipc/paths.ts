// Path functions every view needs. Locations are the core's location strings (./location.ts).
import { archiveLocation, displayPath, localPath } from "./location";

export { displayPath };

export const PARENT = "..";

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
  const path = localPath(location);
  return path === null ? null : fileUrl(path);
}

interface EntryLike {
  path: string;
  name: string;
  is_dir: boolean;
}

export function archiveUri(entry: EntryLike): string | null {
  const path = localPath(entry.path);
  if (entry.is_dir || path === null || !/\.zip$/i.test(entry.name)) return null;
  return archiveLocation(path);
}

// A location inside a GVfs mount of the runtime folder (not the gvfs folder itself).
export function isGvfs(location: string): boolean {
  return /^local:\/\/\/run\/user\/\d+\/gvfs\/[^/]/.test(location);
}

// The file:// addresses of the local entries, joined by CR LF.
export function dragUris(entries: { path: string }[]): string {
  return entries
    .map((e) => localPath(e.path))
    .filter((path) => path !== null)
    .map((path) => {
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
