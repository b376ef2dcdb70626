// Opening the Open With dialog from anywhere: showOpenWith(request); <OpenWithHost/>, mounted once,
// shows it. The dialog is a chunk of its own, loaded when first shown or when preloadOpenWith() asks.
import { lazyDialog } from "../menus/lazyDialog";
import { setOpenWithDialog, type OpenWithRequest } from "./open";

export type OpenWithDialogRequest = OpenWithRequest & { closed?(): void };

const dialog = lazyDialog<OpenWithDialogRequest>(() => import("./OpenWith"));
export const showOpenWith = (request: OpenWithRequest): void => dialog.show(request);
export const preloadOpenWith = dialog.preload;
export const OpenWithHost = dialog.Host;

setOpenWithDialog(showOpenWith);
