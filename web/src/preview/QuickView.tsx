// The quick view: a large dialog that shows one entry's preview and flips through the tab's entries.
import { useEffect, useRef, useState } from "react";
import { Button, Group, Loader, Modal } from "@mantine/core";
import type { Outcome } from "../ipc/commands.gen";
import { confirmDiscard } from "./edits";
import type { PreviewEntry } from "./kinds";
import { Preview } from "./PreviewView";
import { contentsLocation } from "../archives";
import { Contents } from "./Contents";
import { TypeActions, type TypeActionButton } from "./TypeActions";

interface QuickViewProps {
  // The entry requested and the entries of the tab's view, in view order.
  entry: PreviewEntry;
  entries: readonly PreviewEntry[];
  onMove: (entry: PreviewEntry) => void;
  onClose: () => void;
  showHidden?: boolean;
  thumbnails?: boolean;
  // A saved text's outcome, to apply to the window's state.
  onOutcome: (outcome: Outcome) => void;
  // The type actions of the requested entry.
  actions?: readonly TypeActionButton[];
}

const LOADER_AFTER = 180;
const SHOW_AFTER = 1500;

const TYPING = new Set(["INPUT", "TEXTAREA", "SELECT", "VIDEO", "AUDIO"]);

export function QuickView({
  entry,
  entries,
  onMove,
  onClose: close,
  onOutcome,
  showHidden = false,
  thumbnails = true,
  actions = [],
}: QuickViewProps) {
  // The shown entry stays until the requested one is ready (or 1.5 s have passed).
  const [held, setShown] = useState<PreviewEntry>(entry);
  // The requested entry as the tab lists it now, so that a file changed on disk is read again.
  const shown = held.path === entry.path ? entry : held;
  const [slow, setSlow] = useState(false);
  const pending = shown.path === entry.path ? null : entry;
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  useEffect(() => {
    if (!pending) return;
    setSlow(false);
    const loader = window.setTimeout(() => setSlow(true), LOADER_AFTER);
    const give = window.setTimeout(() => setShown(pending), SHOW_AFTER);
    return () => {
      window.clearTimeout(loader);
      window.clearTimeout(give);
    };
  }, [pending]);
  // The pending entry becomes the shown one once its preview, or a folder's or archive's summary, is ready.
  const ready = (e: PreviewEntry) => pendingRef.current?.path === e.path && setShown(e);

  // Leaving a file with unsaved edits asks first.
  const leave = (then: () => void) => {
    void confirmDiscard(shown.path, shown.name).then((yes) => yes && then());
  };
  const onClose = () => leave(close);
  const move = (step: number) => {
    const at = entries.findIndex((e) => e.path === entry.path);
    const next = entries[at + step];
    if (at >= 0 && next) leave(() => onMove(next));
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    const target = e.target as HTMLElement;
    if (TYPING.has(target.tagName) || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
    if (e.key === " " && target.tagName !== "BUTTON") {
      e.preventDefault();
      onClose();
    } else if (e.key === "ArrowLeft" || e.key === "ArrowUp") {
      e.preventDefault();
      move(-1);
    } else if (e.key === "ArrowRight" || e.key === "ArrowDown") {
      e.preventDefault();
      move(1);
    }
  };
  return (
    <Modal opened onClose={onClose} title={shown.name} size="80%" centered data-testid="quick-view" onKeyDown={onKeyDown}>
      <div className="quick-view__stage">
        {/* The shown and the pending entry, each under its own key: the pending one, laid behind until it
            is ready, becomes the shown one as it is, without loading again. */}
        {(pending ? [shown, pending] : [shown]).map((e) => {
          const isShown = e === shown;
          const onReady = isShown ? undefined : () => ready(e);
          return (
            <div
              key={e.path}
              className={isShown ? "quick-view__shown" : "quick-view__pending"}
              aria-hidden={isShown ? undefined : true}
            >
              {contentsLocation(e) !== null ? (
                <Contents entry={e} mode="request" showHidden={showHidden} thumbnails={thumbnails} onReady={onReady} />
              ) : (
                <Preview entry={e} editable={isShown} onOutcome={isShown ? onOutcome : undefined} onReady={onReady} />
              )}
            </div>
          );
        })}
        {pending && slow && <Loader size="xs" aria-label="Loading" className="quick-view__loader" />}
      </div>
      <TypeActions actions={actions} className="type-actions--centred" />
      <Group justify="space-between" mt="sm" className="quick-view__nav">
        <Button variant="default" size="xs" onClick={() => move(-1)}>
          ← Previous file
        </Button>
        <Button variant="default" size="xs" onClick={() => move(1)}>
          Next file →
        </Button>
      </Group>
    </Modal>
  );
}
