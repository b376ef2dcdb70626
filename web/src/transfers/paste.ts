// Copying and moving the chosen entries to the other pane, pasting the clipboard mark (after taking up a
// mark of the system clipboard) and duplicating entries in place.
import { reportError } from "../failures";
import type { ShownEntry } from "../files/visible";
import { formatCount } from "../format/format";
import * as core from "../ipc/commands.gen";
import type { ClipboardOp, PaneId, TransferPolicy } from "../ipc/commands.gen";
import { opId } from "../ipc/invoke";
import { windowNotice } from "../sidebar/actions";
import type { Outcome } from "../state/outcome";
import type { ClipboardChange } from "../state/types";
import { duplicateEnabled, otherPaneEnabled, pasteEnabled } from "./actions";
import { review, type TransferRequest } from "./review";
import { keyOf, type TransferScope } from "./scope";
import type { WindowTransfers } from "./window";

const TRANSFER_NOTICE_MS = 2500;
const DUPLICATE_NOTICE_MS = 2200;

export function paneTransfers(
  { deps, shown, tabById, display, context, select, host }: TransferScope,
  // Settles once the last clipboard mark was handed to the system clipboard.
  exported: () => Promise<void>,
): Pick<WindowTransfers, "toOtherPane" | "paste" | "duplicate"> {
  const { store } = deps;

  const toOtherPane = (side: PaneId, operation: ClipboardOp, targets?: readonly ShownEntry[]) => {
    const c = context(side);
    if (!c || !c.destination) return;
    const entries = targets ?? c.selected;
    if (!otherPaneEnabled({ ...c, selected: entries }, operation === "cut")) return;
    const source = c.tab;
    const dest = c.destination;
    const fileNames = entries.map(keyOf);
    const request: TransferRequest = {
      destination: dest.current_path,
      prefix: "pane-transfer",
      preflight: () =>
        core.transferConflicts({ paneId: side, tabId: source.id, fileNames, destPath: dest.current_path, operation }),
      execute: (policy, id, review) =>
        core.transferItems({
          paneId: side,
          tabId: source.id,
          fileNames,
          destPath: dest.current_path,
          operation,
          policy,
          opId: id,
          review,
        }),
      selection: { tabId: dest.id, path: dest.current_path },
      onComplete: () => {
        if (operation === "cut" && !entries.some((e) => e.reference !== undefined)) {
          const now = tabById(source.id);
          if (now && now.current_path === source.current_path) {
            const left = new Set(now.files.map((f) => f.name));
            select(
              source.id,
              fileNames.filter((n) => left.has(n)),
            );
          }
        }
        windowNotice({
          id: "pane-transfer",
          message: `${operation === "copy" ? "Copied" : "Moved"} ${formatCount(entries.length, "item")} to ${display(dest.current_path)}`,
          ms: TRANSFER_NOTICE_MS,
        });
      },
    };
    void review(request, host);
  };

  const paste = async (side: PaneId, into: ShownEntry | null = null) => {
    const tab = shown(side);
    if (!tab || tab.unavailable) return;
    if (into ? into.is_dir === false : tab.capabilities.write === false) return;
    const c = context(side, into);
    if (c && !pasteEnabled(c)) return;
    await exported();
    try {
      const change = await core.importNativeClipboard();
      if (change !== null && change !== undefined) {
        store.mergeClipboard(change as ClipboardChange);
        if ((change as ClipboardChange).clipboard === null) return;
      }
    } catch {
      // The window's own mark is used.
    }
    if (!store.app?.clipboard) return;
    const intoKey = into ? keyOf(into) : null;
    const destination = into ? into.path : tab.current_path;
    await review(
      {
        destination,
        prefix: "paste",
        preflight: () => core.pasteConflicts({ paneId: side, tabId: tab.id, into: intoKey }),
        execute: (policy: TransferPolicy, id: string, review: string | null) =>
          core.pasteClipboard({ paneId: side, tabId: tab.id, into: intoKey, policy, opId: id, review }),
        selection: into ? undefined : { tabId: tab.id, path: tab.current_path },
        onComplete: () => deps.focusView(side),
      },
      host,
    );
  };

  const duplicate = async (side: PaneId, targets?: readonly ShownEntry[]) => {
    const c = context(side);
    if (!c) return;
    const entries = targets ?? c.selected;
    if (!duplicateEnabled({ ...c, selected: entries })) return;
    const tab = c.tab;
    let outcome: Outcome;
    try {
      outcome = (await core.duplicateItems({
        paneId: side,
        tabId: tab.id,
        fileNames: entries.map(keyOf),
        opId: opId("duplicate"),
      })) as Outcome;
    } catch (error) {
      reportError(error);
      return;
    }
    deps.renames.flow.applyOutcome(
      { state: outcome.state, names: outcome.names ?? [], errors: outcome.errors ?? [] },
      tab.id,
      tab.current_path,
    );
    if ((outcome.names ?? []).length > 0) {
      windowNotice({
        id: "duplicate",
        message: `Duplicated ${formatCount(outcome.names.length, "item")}`,
        ms: DUPLICATE_NOTICE_MS,
      });
    }
    if (shown(side)?.current_path === tab.current_path) deps.focusView(side);
  };

  return {
    toOtherPane,
    paste: (side, into) => void paste(side, into),
    duplicate: (side, targets) => void duplicate(side, targets),
  };
}
