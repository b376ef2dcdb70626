// The page's root: the app state mirror, the navigation controller and the window's per-tab state,
// then the main window.
import { useEffect, useMemo } from "react";

import { AnalysisHost, JumpHost } from "./analysis";
import { CompressHost } from "./archives";
import { OpenWithHost } from "./desktop";
import { DialogHost } from "./menus";
import { NoticeHost, reportError } from "./failures";
import { attachToStore, handOffOpener, NavigationController, storeHost } from "./navigation/controller";
import { usePrefs } from "./prefs";
import { BackendStore } from "./state/backend";
import { ErrorBoundary } from "./window/ErrorBoundary";
import { Window } from "./window/Window";
import { landed, selectWhenAvailable, TabStateStore } from "./window/tabState";

export function App() {
  const { prefs } = usePrefs();
  const splitRef = useMemo(() => ({ current: prefs.split }), []); // eslint-disable-line react-hooks/exhaustive-deps
  splitRef.current = prefs.split;

  const { store, nav, tabs } = useMemo(() => {
    const tabs = new TabStateStore();
    let nav: NavigationController | null = null;
    const store = new BackendStore({
      twoPanes: () => splitRef.current,
      terminals: () => ({}),
      onError: (e) => reportError(e),
      openFolder: (folder, s) => nav && handOffOpener(nav)(folder, s),
    });
    nav = new NavigationController(
      storeHost(store, {
        reportError: (e) => reportError(e),
        selectWhenAvailable: (tabId, names) => tabs.update((s) => selectWhenAvailable(s, tabId, names)),
        landed: (previous, tab, select) => tabs.update((s) => landed(s, previous, tab, select)),
        recordVisit: () => undefined,
        offerReconnect: () => undefined,
        clearRename: () => undefined,
      }),
    );
    return { store, nav, tabs };
  }, [splitRef]);

  // The pane that split view brings into sight lists its folder at once.
  useEffect(() => {
    if (prefs.split) store.schedulePendingListings();
  }, [prefs.split, store]);

  useEffect(() => {
    store.start();
    const detach = attachToStore(nav, store);
    return () => {
      detach();
      store.stop();
    };
  }, [store, nav]);

  return (
    <>
      <ErrorBoundary what="The window">
        <Window store={store} nav={nav} tabs={tabs} />
      </ErrorBoundary>
      <DialogHost />
      <OpenWithHost />
      <AnalysisHost />
      <JumpHost />
      <CompressHost />
      <NoticeHost />
    </>
  );
}
