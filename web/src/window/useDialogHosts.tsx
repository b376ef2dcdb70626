// The hosts of the window's dialogs, which follow their own stores (the window's drawings do not draw
// them again), the workspace chip, and the loading of the dialogs' chunks once the first listings are
// shown, before the dialogs are first opened.
import { useEffect, useMemo, useState } from "react";

import { preloadAnalysis } from "../analysis";
import { preloadCompress, preloadProperties } from "../archives";
import { ConnectHost, preloadConnect } from "../connect";
import { preloadOpenWith } from "../desktop";
import { reportError } from "../failures";
import { BatchRenameHost, preloadBatchRename, type WindowRenames } from "../rename";
import { LibraryHost, preloadLibrary } from "../search";
import { preloadSettings, SettingsHost } from "../settings";
import type { AppState } from "../state/types";
import { preloadTags, TagsHost } from "../tags";
import { TransfersHost, type TransfersStore } from "../transfers";
import { preloadUpdates, showUpdates, UpdatesHost } from "../updates";
import { preloadWorkspaceManager, WorkspaceChip, WorkspaceDialogs, type WorkspaceController } from "../workspaces";
import { DialogPreload } from "./preload";

interface DialogHostsInput {
  app: AppState;
  split: boolean;
  transferStore: TransfersStore;
  displayLocation: (location: string) => string;
  renames: WindowRenames;
  workspaces: WorkspaceController;
  workspaceRun: (action: string) => boolean;
}

export function useDialogHosts({
  app,
  split,
  transferStore,
  displayLocation,
  renames,
  workspaces,
  workspaceRun,
}: DialogHostsInput) {
  const [preload] = useState(
    () =>
      new DialogPreload(() => {
        preloadConnect();
        preloadSettings();
        preloadUpdates();
        preloadTags();
        preloadOpenWith();
        preloadLibrary();
        preloadCompress();
        preloadProperties();
        preloadAnalysis();
        preloadBatchRename();
        preloadWorkspaceManager();
      }),
  );
  useEffect(() => preload.seen(app, split), [preload, app, split]);
  const workspaceChip = useMemo(() => <WorkspaceChip controller={workspaces} />, [workspaces]);
  const transfersHost = useMemo(
    () => (
      <TransfersHost
        transfers={transferStore}
        display={displayLocation}
        applyOutcome={(outcome) => renames.flow.applyOutcome(outcome, null, null)}
        reportError={reportError}
      />
    ),
    [transferStore, displayLocation, renames],
  );
  const dialogHosts = useMemo(
    () => (
      <>
        <BatchRenameHost />
        <TagsHost />
        <LibraryHost />
        <ConnectHost />
        <WorkspaceDialogs controller={workspaces} />
        <SettingsHost onManageWorkspaces={() => workspaceRun("manageWorkspaces")} onCheckUpdates={() => showUpdates()} />
        <UpdatesHost />
      </>
    ),
    [workspaces, workspaceRun],
  );
  return { workspaceChip, transfersHost, dialogHosts };
}

export type DialogHosts = ReturnType<typeof useDialogHosts>;
