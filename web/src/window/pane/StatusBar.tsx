// The pane's status bar: the status text with the loading, offline or free-space words, the bottom
// panel toggle and the zoom controls.
import { ActionIcon, Divider, Slider, Tooltip } from "@mantine/core";
import { IconAlertTriangle, IconLayoutBottombar, IconZoomIn, IconZoomOut } from "@tabler/icons-react";
import { memo, useEffect, useState } from "react";

import { formatSize, freeSpaceLevel } from "../../format/format";
import { showMenu } from "../../menus/store";
import type { Bindings, PaneView, PrefsUpdate } from "../../prefs";
import type { PaneId } from "../../state/types";
import { offlineText, panelToggleTitle } from "../status";
import type { FreeSpace } from "./measures";

interface StatusBarProps {
  side: PaneId;
  status: string;
  loading: boolean;
  offline: boolean;
  loadedAt: number | null;
  freeShown: FreeSpace | null;
  panelShown: boolean;
  bindings: Bindings;
  zoom: number;
  onTogglePanel?(): void;
  setPrefs(update: PrefsUpdate): void;
  setPaneView(side: PaneId, patch: Partial<PaneView>): void;
}

export function PaneStatusBar(p: StatusBarProps) {
  const { side, status, loading, offline, freeShown, panelShown } = p;
  const level = freeShown ? freeSpaceLevel(freeShown) : "ok";
  return (
    <footer
      className="statusbar"
      data-testid="statusbar"
      onContextMenu={(e) => {
        e.preventDefault();
        showMenu({
          x: e.clientX,
          y: e.clientY,
          items: [{ label: "Hide Status Bar", onClick: () => p.setPrefs({ statusBar: false }) }],
        });
      }}
    >
      <div
        className="statusbar__text truncate"
        role="status"
        aria-live="polite"
        aria-label={`${side} pane status`}
        data-testid="status-text"
      >
        {status}
        {loading ? (
          <span data-testid="status-loading"> · Loading…</span>
        ) : offline ? (
          <OfflineText after={status !== ""} loadedAt={p.loadedAt} />
        ) : (
          freeShown && (
            <span
              className={level !== "ok" ? `statusbar__free--${level}` : undefined}
              title={freeShown.total > 0 ? `${formatSize(freeShown.free)} free of ${formatSize(freeShown.total)}` : undefined}
            >
              {status && ", "}
              {level !== "ok" && <IconAlertTriangle size={12} />}
              Free space: {formatSize(freeShown.free)}
              {level !== "ok" && <span className="visually-hidden">, {level === "low" ? "running low" : "almost full"}</span>}
            </span>
          )
        )}
      </div>
      {p.onTogglePanel && (
        <Tooltip label={panelToggleTitle(panelShown, p.bindings)}>
          <ActionIcon
            variant={panelShown ? "light" : "subtle"}
            size="sm"
            aria-label="Bottom panel"
            aria-pressed={panelShown}
            data-testid="bottom-panel-toggle"
            onClick={() => p.onTogglePanel?.()}
          >
            <IconLayoutBottombar size={14} />
          </ActionIcon>
        </Tooltip>
      )}
      <Divider orientation="vertical" />
      <ZoomControls side={side} zoom={p.zoom} setPaneView={p.setPaneView} />
    </footer>
  );
}

// The zoom alone: another folder or tab keeps the controls as they are.
const ZoomControls = memo(function ZoomControls({
  side,
  zoom,
  setPaneView,
}: {
  side: PaneId;
  zoom: number;
  setPaneView(side: PaneId, patch: Partial<PaneView>): void;
}) {
  return (
    <div className="statusbar__zoom">
      <ActionIcon
        variant="subtle"
        size="sm"
        aria-label="Zoom out"
        disabled={zoom <= 0}
        onClick={() => setPaneView(side, { zoom: Math.max(0, zoom - 1) })}
      >
        <IconZoomOut size={14} />
      </ActionIcon>
      <Slider
        className="statusbar__slider"
        size="xs"
        min={0}
        max={5}
        step={1}
        value={zoom}
        label={null}
        thumbLabel="Zoom"
        onChange={(z) => setPaneView(side, { zoom: z })}
      />
      <ActionIcon
        variant="subtle"
        size="sm"
        aria-label="Zoom in"
        disabled={zoom >= 5}
        onClick={() => setPaneView(side, { zoom: Math.min(5, zoom + 1) })}
      >
        <IconZoomIn size={14} />
      </ActionIcon>
    </div>
  );
});

const AGE_REDRAW_MS = 30_000;

// " · Offline, last loaded 5 min ago", redrawn every 30 s.
function OfflineText({ after, loadedAt }: { after: boolean; loadedAt: number | null }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (loadedAt === null) return;
    const timer = setInterval(() => setNow(Date.now()), AGE_REDRAW_MS);
    return () => clearInterval(timer);
  }, [loadedAt]);
  return (
    <span data-testid="status-offline">
      {after && " · "}
      {offlineText(loadedAt, Math.max(now, loadedAt ?? 0))}
    </span>
  );
}
