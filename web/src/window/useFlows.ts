// The flows of the window as one part of it (parts.ts): the flows that change files, closing the window,
// the workspace, the hosts of the dialogs and the quick view.
import { useState } from "react";

import { joined, type FlowParts, type PaneParts, type QuickShown } from "./parts";
import { useCloseFlow } from "./useCloseFlow";
import { useDialogHosts } from "./useDialogHosts";
import { useFileFlows } from "./useFileFlows";
import type { WindowTerminals } from "./useTerminals";
import type { WindowBase } from "./useWindowBase";
import { useWorkspaces } from "./useWorkspaces";

export function useFlows(base: WindowBase, { visible }: PaneParts, { terms, terminalStore }: WindowTerminals): FlowParts {
  const files = useFileFlows(base, { visible, terms });
  const [quick, setQuick] = useState<QuickShown | null>(null);
  const closeFlow = useCloseFlow(base.prefsStore, terms, terminalStore);
  const spaces = useWorkspaces(base.prefsStore, base.setPrefs, base.store, terms, base.appRef);
  const hosts = useDialogHosts({
    app: base.app,
    split: base.split,
    transferStore: files.transferStore,
    displayLocation: files.displayLocation,
    renames: files.renames,
    workspaces: spaces.workspaces,
    workspaceRun: spaces.workspaceRun,
  });
  return joined(files, closeFlow, spaces, hosts, { quick, setQuick });
}
