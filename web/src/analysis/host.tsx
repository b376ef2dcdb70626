// The folder analysis dialogs: "Compare and sync folders", "Duplicate files" and "Clean folder". Mount
// <AnalysisHost/> once; openCompare, openDuplicates and openClean open them from anywhere. The window
// gives the handlers that apply an outcome and show a folder. The dialogs' code is in two chunks of
// its own (compare and duplicates; clean folder), loaded when first shown or when preloaded.
import { lazy, Suspense } from "react";

import type * as gen from "../ipc/commands.gen";
import { dialogSlot } from "./slot";

// What the window lends the dialogs.
interface AnalysisHandlers {
  applyOutcome: (outcome: gen.Outcome) => void;
  // Applies the outcome of moving items to the trash and, without errors, says so: "<label> moved to the
  // <trash>", with Undo when the location can restore from the trash.
  trashed: (outcome: gen.Outcome, label: string, restorable: boolean) => void;
  // Opens a folder in the active tab, with the entry of that name selected.
  reveal: (folder: string, select?: string) => void;
}

export type AnalysisRequest =
  | { kind: "compare"; source: string; destination: string }
  | { kind: "duplicates"; paneId: gen.PaneId; tabId: string }
  | { kind: "clean"; path: string; choose: boolean };

const slot = dialogSlot<AnalysisRequest>();
let handlers: AnalysisHandlers = { applyOutcome: () => undefined, trashed: () => undefined, reveal: () => undefined };
const open = (request: AnalysisRequest) => slot.open(request);
export const closeAnalysis = () => slot.close();
export const analysisHandlers = (): AnalysisHandlers => handlers;

export const openCompare = (source: string, destination: string) => open({ kind: "compare", source, destination });
export const openDuplicates = (paneId: gen.PaneId, tabId: string) => open({ kind: "duplicates", paneId, tabId });
// With `choose`, the dialog first offers the folder and the drives to measure.
export const openClean = (path: string, choose = false) => open({ kind: "clean", path, choose });
export function setAnalysisHandlers(h: AnalysisHandlers): void {
  handlers = h;
}

const loadAnalysis = () => import("./AnalysisDialogs");
const loadClean = () => import("./CleanFolder");
const AnalysisDialogs = lazy(loadAnalysis);
const CleanFolder = lazy(loadClean);

// Fetches the dialogs' code ahead of their first use; failures surface when one is shown.
export function preloadAnalysis(): void {
  void loadAnalysis().catch(() => undefined);
  void loadClean().catch(() => undefined);
}

export function AnalysisHost() {
  const request = slot.use();
  if (!request) return null;
  return (
    <Suspense fallback={null}>
      {request.kind === "clean" ? (
        <CleanFolder key={request.id} path={request.path} choose={request.choose} />
      ) : (
        <AnalysisDialogs key={request.id} request={request} />
      )}
    </Suspense>
  );
}
