// Opening the compress dialog from anywhere: showCompress(request); <CompressHost/>, mounted once,
// shows it. The dialog is a chunk of its own, loaded when first shown or when preloadCompress() asks.
import type { Outcome } from "../ipc/commands.gen";
import { lazyDialog } from "../menus/lazyDialog";
import type { PaneId } from "../state/types";
import type { CompressEntry } from "./model";

export interface CompressRequest {
  paneId: PaneId;
  tabId: string;
  entries: CompressEntry[];
  // The window's outcome handler, with the tab id.
  done(outcome: Outcome, tabId: string): void;
  closed?(): void;
}

const dialog = lazyDialog<CompressRequest>(() => import("./Compress"));
export const showCompress = (request: CompressRequest): void => dialog.show(request);
export const preloadCompress = dialog.preload;
export const CompressHost = dialog.Host;
