// The slot the active terminal's view is attached to, which answers its focus requests and takes
// dropped files. The view is drawn once the emulator's chunk has loaded (at the first terminal shown).
import { useEffect, useRef, useState, useSyncExternalStore, type DragEvent } from "react";

import type { BottomPanelProps } from "./BottomPanel";
import type { TerminalRecord } from "./store";
import { loadedTerminalSessions, loadTerminalSessions } from "./views";

export function TerminalSlot(p: BottomPanelProps & { record: TerminalRecord; listed: boolean }) {
  const slot = useRef<HTMLDivElement>(null);
  const [dropping, setDropping] = useState(false);
  const focusRequest = () => p.store.getSnapshot().focus;
  const focus = useSyncExternalStore(p.store.subscribe, focusRequest, focusRequest);
  const { store, tab, record, hooks } = p;
  const [sessions, setSessions] = useState(loadedTerminalSessions);
  useEffect(() => {
    if (sessions) return;
    let mounted = true;
    loadTerminalSessions().then(
      (chunk) => mounted && setSessions(chunk),
      (e: unknown) => mounted && hooks.report("Could not start the terminal", e),
    );
    return () => {
      mounted = false;
    };
  }, [sessions, hooks]);
  useEffect(() => {
    const el = slot.current;
    if (!el || !sessions) return;
    const v = sessions.viewOf(store, tab.id, record, hooks);
    v.attach(el);
    return () => v.detach();
  }, [sessions, store, tab.id, record, hooks]);
  useEffect(() => {
    if (sessions && focus?.terminalId === record.id) sessions.viewOf(store, tab.id, record, hooks).answerFocus(focus.id);
  }, [sessions, focus, store, tab.id, record, hooks]);
  useEffect(() => {
    const end = () => setDropping(false);
    window.addEventListener("dragend", end);
    window.addEventListener("drop", end);
    return () => {
      window.removeEventListener("dragend", end);
      window.removeEventListener("drop", end);
    };
  }, []);
  const accepts = (e: DragEvent) =>
    [...e.dataTransfer.types].some((type) => type === "Files" || type.startsWith("application/x-tovrel"));
  return (
    <div
      ref={slot}
      className={`bottom-panel__slot${dropping ? " bottom-panel__slot--drop" : ""}`}
      role="tabpanel"
      id={`terminal-panel-${record.id}`}
      aria-labelledby={p.listed ? `terminal-tab-${record.id}` : undefined}
      aria-label={p.listed ? undefined : record.name || "Terminal"}
      data-terminal={record.id}
      data-testid="terminal-slot"
      onDragOver={(e) => {
        if (!accepts(e)) return;
        e.preventDefault();
        e.stopPropagation();
        e.dataTransfer.dropEffect = "copy";
        setDropping(true);
      }}
      onDragLeave={() => setDropping(false)}
      onDrop={(e) => {
        if (!accepts(e)) return;
        e.preventDefault();
        e.stopPropagation();
        setDropping(false);
        p.dropOnTerminal(record.id, e);
      }}
    />
  );
}
