// The clipboard mark (the `copy` and `cut` actions, also handed to the system clipboard for local
// entries) and the copied texts (an entry's details, a folder's path).
import { reportError } from "../failures";
import type { ShownEntry } from "../files/visible";
import { formatCount } from "../format/format";
import * as core from "../ipc/commands.gen";
import type { ClipboardOp, PaneId, TabState } from "../ipc/commands.gen";
import { isUnavailable } from "../ipc/failure";
import { isLocal } from "../ipc/location";
import { displayPath } from "../ipc/paths";
import { writeClipboard } from "../menus/copy";
import { windowNotice } from "../sidebar/actions";
import type { ClipboardChange } from "../state/types";
import { copyEnabled, cutEnabled } from "./actions";
import { copiedNotice, COPIED_NOTICE_MS, detailsText, FOLDER_PATH_NOTICE_MS } from "./copyText";
import { keyOf, type TransferScope } from "./scope";
import type { WindowTransfers } from "./window";

const MARK_NOTICE_MS = 2200;

interface ClipboardMark extends Pick<WindowTransfers, "mark" | "clearMark" | "copyDetails" | "copyFolderPath"> {
  // Settles once the last mark was handed to the system clipboard (or refused there).
  exported(): Promise<void>;
}

export function clipboardMark({ deps, shown, context }: TransferScope): ClipboardMark {
  const { store } = deps;
  let pendingExport: Promise<void> = Promise.resolve();

  const markNotice = (names: readonly string[], operation: ClipboardOp) => {
    const what = names.length === 1 ? `\u201c${names[0]}\u201d` : formatCount(names.length, "item");
    const paste = deps.shortcut("paste");
    windowNotice({
      id: "clipboard-mark",
      message: `${what} ${operation === "copy" ? "copied" : "cut"} \u2014 paste with ${paste || "the Paste action"}`,
      ms: MARK_NOTICE_MS,
    });
  };

  const markNames = async (side: PaneId, tab: TabState, operation: ClipboardOp, entries: readonly ShownEntry[]) => {
    const fileNames = entries.map(keyOf);
    try {
      store.mergeClipboard((await core.markClipboard({ paneId: side, tabId: tab.id, operation, fileNames })) as ClipboardChange);
    } catch (error) {
      reportError(error);
      return;
    }
    if (fileNames.length > 0 && isLocal(tab.current_path)) {
      pendingExport = core.exportNativeClipboard({ paneId: side, tabId: tab.id, fileNames, operation }).then(
        () => undefined,
        (error) => {
          // A core without the system clipboard keeps the window's own mark.
          if (!isUnavailable(error)) reportError(error);
        },
      );
    }
    if (fileNames.length > 0)
      markNotice(
        entries.map((e) => e.name),
        operation,
      );
  };

  return {
    exported: () => pendingExport,
    mark(side, operation, targets) {
      const c = context(side);
      if (!c) return false;
      const entries = targets ?? c.selected;
      const ctx = { ...c, selected: entries };
      if (operation === "copy" ? !copyEnabled(ctx) : !cutEnabled(ctx)) return false;
      void markNames(side, c.tab, operation, entries);
      return true;
    },
    clearMark(side) {
      const tab = shown(side);
      if (tab && store.app?.clipboard) void markNames(side, tab, "copy", []);
    },
    copyDetails(entries, format) {
      if (entries.length === 0) return;
      void writeClipboard(detailsText(entries, format)).then((ok) => {
        if (ok) windowNotice({ id: "copied-details", message: copiedNotice(format, entries.length), ms: COPIED_NOTICE_MS });
        else reportError("The text could not be copied to the clipboard");
      });
    },
    copyFolderPath(tab) {
      void writeClipboard(displayPath(tab.current_path)).then((ok) => {
        if (ok) windowNotice({ id: "copied-details", message: "Copied folder path", ms: FOLDER_PATH_NOTICE_MS });
        else reportError("The text could not be copied to the clipboard");
      });
    },
  };
}
