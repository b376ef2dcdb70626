// A recording host of the window's actions and contexts to bind them in, for tests.
import type { ActionContext, ActionHost, FileActionContext } from "../actions";
import { bindActions, type BoundActions } from "../actions/bind";
import type { ShownEntry } from "../files/visible";
import { tab as tabRecord } from "./records";

// Questions the binding asks; not recorded.
const QUERIES = new Set([
  "undoLabel",
  "homePath",
  "bookmarks.isBookmarked",
  "bookmarks.canBookmark",
  "terminals.count",
  "terminals.shown",
  "previewInPanel",
]);

// A host whose every method (also those of its parts: nav, transfers …) records "name args" and
// answers undefined, unless `answers` gives the method's answer.
export function recordingHost(calls: string[], answers: Record<string, unknown> = {}): ActionHost {
  const describe = (v: unknown): string => {
    if (Array.isArray(v)) return v.map(describe).join(",");
    if (v && typeof v === "object") {
      const o = v as Record<string, unknown>;
      if (typeof o.name === "string" && "is_dir" in o) return o.name;
      if (typeof o.id === "string" && "current_path" in o) return o.id;
      if ("paneId" in o && "files" in o) return `[${describe(o.files)}]`;
      return "{}";
    }
    return String(v);
  };
  const part = (prefix: string): unknown =>
    new Proxy(
      {},
      {
        get: (_, key) => {
          const name = `${prefix}${String(key)}`;
          if (["nav", "bookmarks", "fileOps", "renames", "transfers", "terminals"].includes(name)) return part(`${name}.`);
          return (...args: unknown[]) => {
            if (!QUERIES.has(name)) calls.push([name, ...args.filter((a) => typeof a !== "function").map(describe)].join(" "));
            const answer = answers[name];
            return typeof answer === "function" ? (answer as (...a: unknown[]) => unknown)(...args) : answer;
          };
        },
      },
    );
  return part("") as ActionHost;
}

export function fileContext(extra: Partial<FileActionContext> = {}): FileActionContext {
  return {
    paneId: "left",
    tab: tabRecord("t1", 1),
    files: [],
    target: null,
    cursor: null,
    targetCapabilities: null,
    inTrash: false,
    deviceOverview: false,
    trashName: "Trash",
    clipboardPaths: [],
    split: false,
    destination: null,
    destinationInTrash: false,
    ...extra,
  };
}

export function boundFor(
  extra: Partial<FileActionContext> = {},
  host: ActionHost = recordingHost([], { undoLabel: null }),
): BoundActions {
  const c: ActionContext = { ...fileContext(extra), host };
  return bindActions(c);
}

export const keysOf = (files: readonly ShownEntry[]) => files.map((f) => f.name);
