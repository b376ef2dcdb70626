// The page's root: the app state mirror, the navigation controller and the window's per-tab state,
// then the main window.
import { useEffect, useMemo } from "react";

import { AnalysisHost, JumpHost } from "./analysis";
import { CompressHost, ExtractHost, PropertiesHost } from "./archives";
import { ReduceHost } from "./reduce";
import { OpenWithHost } from "./desktop";
import { DialogHost } from "./menus";
import { NoticeHost, reportError } from "./failures";
import { attachToStore, handOffOpener, NavigationController, storeHost } from "./navigation/controller";
import { usePrefs } from "./prefs";
import { recordVisit } from "./servers/visits";
import { windowDevices } from "./sidebar/devices";
import { windowConnections } from "./sidebar/useSidebar";
import { BackendStore } from "./listing/backend";
import { TerminalsStore } from "./terminal/store";
import { terminalText } from "./terminal/views";
import { ErrorBoundary } from "./window/ErrorBoundary";
import { Window } from "./window/Window";
import { landed, selectWhenAvailable, TabStateStore } from "./state/tabState";

export function App() {
  const { prefs, store: prefsStore } = usePrefs();
  const splitRef = useMemo(() => ({ current: prefs.split }), []); // eslint-disable-line react-hooks/exhaustive-deps
  splitRef.current = prefs.split;

  const { store, nav, tabs, terminals } = useMemo(() => {
    const tabs = new TabStateStore();
    const terminals = new TerminalsStore();
    let nav: NavigationController | null = null;
    const store = new BackendStore({
      twoPanes: () => splitRef.current,
      // Nothing until the last session's terminals were taken back, so that they are not lost; with
      // each terminal's text, which a save without it would drop from the session.
      terminals: () => (terminals.ready ? terminals.snapshot(terminalText) : null),
      onError: (e) => reportError(e),
      openFolder: (folder, s) => nav && handOffOpener(nav)(folder, s),
    });
    nav = new NavigationController(
      storeHost(store, {
        reportError: (e) => reportError(e),
        selectWhenAvailable: (tabId, names) => tabs.update((s) => selectWhenAvailable(s, tabId, names)),
        landed: (previous, tab, select) => tabs.update((s) => landed(s, previous, tab, select)),
        recordVisit: (location, fromNavigation) => recordVisit(prefsStore, location, fromNavigation),
        offerReconnect: (location) => windowDevices(store).offerReconnect(location),
        connected: (target) => windowConnections.markConnected(target, store.loadSidebar()),
        clearRename: () => undefined,
      }),
    );
    return { store, nav, tabs, terminals };
  }, [splitRef, prefsStore]);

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
        <Window store={store} nav={nav} tabs={tabs} terminals={terminals} />
      </ErrorBoundary>
      <DialogHost />
      <OpenWithHost />
      <AnalysisHost />
      <JumpHost />
      <CompressHost />
      <PropertiesHost />
      <ExtractHost />
      <ReduceHost />
      <NoticeHost />
    </>
  );
}
