// The window controls at the end of the header bar (minimize, maximize or restore, close), and the
// hook that follows whether the window is maximized.
import { IconCopy, IconMinus, IconSquare, IconX } from "@tabler/icons-react";
import { useCallback, useEffect, useRef, useState } from "react";

import { reportError } from "../failures";
import { shell } from "../ipc/invoke";
import { MaximizedWatcher, maximizeControl, SHELL_IS_MAXIMIZED, SHELL_MINIMIZE, SHELL_TOGGLE_MAXIMIZE } from "./frame";

export function runShell(operation: string): Promise<unknown> {
  return shell(operation).catch((error: unknown) => {
    reportError(error);
    return undefined;
  });
}

export function useMaximized(): [boolean, () => void] {
  const [maximized, setMaximized] = useState(false);
  const watcher = useRef<MaximizedWatcher | null>(null);
  useEffect(() => {
    const w = new MaximizedWatcher(
      {
        ask: () => shell(SHELL_IS_MAXIMIZED),
        onResize: (listener) => {
          window.addEventListener("resize", listener);
          return () => window.removeEventListener("resize", listener);
        },
      },
      setMaximized,
    );
    watcher.current = w;
    return () => {
      w.stop();
      watcher.current = null;
    };
  }, []);
  const refresh = useCallback(() => watcher.current?.refresh(), []);
  return [maximized, refresh];
}

export function WindowControls(p: { maximized: boolean; refreshMaximized: () => void; onQuit: () => void }) {
  const { maximized, refreshMaximized, onQuit } = p;
  const { label: controlLabel, icon: controlIcon } = maximizeControl(maximized);
  return (
    <div className="headerbar__controls" data-testid="window-controls">
      <button
        type="button"
        className="icon-box winctl"
        tabIndex={-1}
        title="Minimize"
        aria-label="Minimize"
        data-testid="window-minimize"
        onClick={() => void runShell(SHELL_MINIMIZE)}
      >
        <IconMinus size={15} stroke={1.75} />
      </button>
      <button
        type="button"
        className={`icon-box winctl${maximized ? " winctl--restore" : ""}`}
        tabIndex={-1}
        title={controlLabel}
        aria-label={controlLabel}
        data-testid="window-maximize"
        data-maximized={maximized || undefined}
        onClick={() => void runShell(SHELL_TOGGLE_MAXIMIZE).then(refreshMaximized)}
      >
        {controlIcon === "restore" ? <IconCopy size={14} stroke={1.75} /> : <IconSquare size={13} stroke={1.75} />}
      </button>
      <button
        type="button"
        className="icon-box winctl winctl--close"
        tabIndex={-1}
        title="Close"
        aria-label="Close"
        data-testid="window-close"
        onClick={() => onQuit()}
      >
        <IconX size={16} stroke={1.75} />
      </button>
    </div>
  );
}
