// Closing the window, from the header's close control, the `quit` action or the window manager: the
// pending settings are written and the session saved with the terminals' lists before it goes.
import { useCallback, useEffect, useMemo } from "react";

import { reportError } from "../failures";
import * as core from "../ipc/commands.gen";
import { shell, unlisten } from "../ipc/invoke";
import type { PrefsContextValue } from "../prefs";
import type { TerminalsStore } from "../terminal/store";
import type { windowTerminals } from "../terminal/window";
import { CloseFlow } from "./closeFlow";

export function useCloseFlow(
  prefsStore: PrefsContextValue["store"],
  terms: ReturnType<typeof windowTerminals>,
  terminalStore: TerminalsStore,
) {
  const closeFlow = useMemo(
    () =>
      new CloseFlow({
        flushSettings: async () => {
          await prefsStore.flushPrefs();
          const left = prefsStore.pendingWrites;
          const clean = Object.keys(left.global).length === 0 && Object.keys(left.view).length === 0 && left.workspace === null;
          return clean ? null : (prefsStore.getSnapshot().persistenceError ?? "The settings could not be written");
        },
        saveSession: () =>
          core.saveSession({
            terminals: terminalStore.ready ? (terms.snapshot(true) as unknown as Record<string, unknown>) : null,
          }),
        destroy: () => shell("destroy", {}),
        report: reportError,
      }),
    [prefsStore, terms, terminalStore],
  );
  const quit = useCallback(() => void closeFlow.request(), [closeFlow]);
  useEffect(() => {
    const sub = core.onCloseRequested(() => void closeFlow.request());
    return () => void unlisten(sub);
  }, [closeFlow]);
  return { closeFlow, quit };
}

export type CloseFlowParts = ReturnType<typeof useCloseFlow>;
