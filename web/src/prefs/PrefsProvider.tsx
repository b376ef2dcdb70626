// The preferences provider: every view reads its preferences and keymaps through usePrefs().
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";

import type { Prefs } from "./defaults";
import type { Keymaps } from "./keymaps";
import {
  PrefsStore,
  type KeymapsPatch,
  type PrefsStoreOptions,
  type PrefsUpdate,
  type Workspace,
  type WorkspaceOverview,
} from "./store";

export interface PrefsContextValue {
  prefs: Prefs;
  globalPrefs: Prefs;
  setPrefs(update: PrefsUpdate): void;
  flushPrefs(): Promise<void>;
  keymaps: Keymaps;
  updateKeymaps(patch: KeymapsPatch): Promise<Keymaps>;
  configDirectory: string | null;
  persistenceError: string | null;
  // "Interface scale: " and the error's text when the zoom could not be set.
  scaleError: string | null;
  workspaces: WorkspaceOverview | null;
  activeWorkspace: Workspace | null;
  applyOverview(overview: WorkspaceOverview, reset?: boolean): void;
  applyWorkspace(definition: Workspace): void;
  // The store itself, for the workspace switcher.
  store: PrefsStore;
}

const PrefsContext = createContext<PrefsContextValue | null>(null);

export function PrefsProvider({ children, options }: { children: ReactNode; options?: PrefsStoreOptions }) {
  const [store] = useState(() => new PrefsStore(options));
  const snap = useSyncExternalStore(store.subscribe, store.getSnapshot);

  useEffect(() => {
    void store.load();
    const onHide = () => void store.flushPrefs();
    const onFocus = () => void store.refreshOnFocus();
    window.addEventListener("pagehide", onHide);
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("pagehide", onHide);
      window.removeEventListener("focus", onFocus);
      void store.flushPrefs();
    };
  }, [store]);

  const value = useMemo<PrefsContextValue>(
    () => ({
      prefs: snap.prefs,
      globalPrefs: snap.globalPrefs,
      setPrefs: store.setPrefs,
      flushPrefs: store.flushPrefs,
      keymaps: snap.keymaps,
      updateKeymaps: store.updateKeymaps,
      configDirectory: snap.configDirectory,
      persistenceError: snap.persistenceError,
      scaleError: snap.scaleError,
      workspaces: snap.workspaces,
      activeWorkspace: snap.activeWorkspace,
      applyOverview: store.applyOverview,
      applyWorkspace: store.applyWorkspace,
      store,
    }),
    [snap, store],
  );

  if (!snap.loaded) {
    return (
      <div role="status" className="center-stack" style={{ height: "100%" }}>
        Loading preferences…
      </div>
    );
  }
  return <PrefsContext.Provider value={value}>{children}</PrefsContext.Provider>;
}

export function usePrefs(): PrefsContextValue {
  const value = useContext(PrefsContext);
  if (!value) throw new Error("usePrefs outside PrefsProvider");
  return value;
}
