// Opening the "Connect to Server" dialog from anywhere: showConnect(request) opens it (for a new server
// or, with an entry, to edit that saved server); <ConnectHost/>, mounted once, shows it. The dialog
// itself is a chunk of its own, loaded when first shown or when preloadConnect() asks for it.
import { lazyDialog } from "../menus/lazyDialog";
import type { SavedServer } from "../servers/targets";
import type { PaneId } from "../state/types";

export interface ConnectRequest {
  // The pane whose tab the dialog opens locations in.
  pane: PaneId;
  // The saved server to edit; none for the first screen.
  entry?: SavedServer | null;
  // Opens a location in a tab of the pane.
  open(location: string): void;
  closed?(): void;
}

const dialog = lazyDialog<ConnectRequest>(() => import("./SshModal"));
export const showConnect = (request: ConnectRequest): void => dialog.show(request);
export const preloadConnect = dialog.preload;
export const ConnectHost = dialog.Host;
