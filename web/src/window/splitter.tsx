// The splitter between the two panes of split view: dragged with the pointer, moved with the keys,
// and split evenly again with a double-click. The pane area reads `area`, `resizing` and `ratio`.
import { useRef, useState } from "react";

import type { PrefsContextValue } from "../prefs";
import { dragRatio, keyRatio } from "./layout";

export function useSplitter(splitRatio: number, setPrefs: PrefsContextValue["setPrefs"]) {
  const area = useRef<HTMLDivElement>(null);
  const [resizing, setResizing] = useState(false);
  const ratio = Number.isFinite(splitRatio) ? splitRatio : 0.5;
  const onSplitterDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    setResizing(true);
  };
  const onSplitterMove = (e: React.PointerEvent) => {
    if (!resizing || !area.current) return;
    const box = area.current.getBoundingClientRect();
    setPrefs({ splitRatio: dragRatio(e.clientX, box.left, box.width) });
  };
  const splitter = (
    <div
      key="splitter"
      className="splitter"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize panes"
      aria-valuenow={Math.round(ratio * 100)}
      aria-valuemin={15}
      aria-valuemax={85}
      aria-valuetext={`${Math.round(ratio * 100)} percent left pane`}
      title="Drag to resize · double-click to split evenly"
      tabIndex={0}
      data-testid="splitter"
      onPointerDown={onSplitterDown}
      onPointerMove={onSplitterMove}
      onPointerUp={() => setResizing(false)}
      onPointerCancel={() => setResizing(false)}
      onDoubleClick={() => setPrefs({ splitRatio: 0.5 })}
      onKeyDown={(e) => {
        const next = keyRatio(ratio, e.key, { shift: e.shiftKey, ctrl: e.ctrlKey, alt: e.altKey, meta: e.metaKey });
        if (next === null) return;
        e.preventDefault();
        e.stopPropagation();
        setPrefs({ splitRatio: next });
      }}
    />
  );
  return { area, resizing, ratio, splitter };
}

export type Splitter = ReturnType<typeof useSplitter>;
