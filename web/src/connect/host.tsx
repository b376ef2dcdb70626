// Opening the "Connect to Server" dialog from anywhere: showConnect(request) opens it (for a new server
// or, with an entry, to edit that saved server); <ConnectHost/>, mounted once, shows it. The dialog
// itself is a chunk of its own, loaded when first shown or when preloadConnect() asks for it.
import { lazy, Suspense } from "react";

import { dialogSlot } from "../menus/slot";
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

const slot = dialogSlot<ConnectRequest>();
export const showConnect = (request: ConnectRequest): void => slot.show(request);

const load = () => import("./SshModal");
const SshModal = lazy(load);

export function preloadConnect(): void {
  void load().catch(() => undefined);
}

export function ConnectHost() {
  const request = slot.useCurrent();
  if (!request) return null;
  return (
    <Suspense fallback={null}>
      <SshModal key={request.id} request={request} close={() => slot.close()} />
    </Suspense>
  );
}
