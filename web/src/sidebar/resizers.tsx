// The sidebar's two separators: the one below the places, which sets their height, and the one at its
// edge, which sets its width. Both follow a drag with the primary button and the arrow keys.
import { usePrefs } from "../prefs";
import { SECTION_TITLE } from "./bookmarks";
import { clampPlacesHeight, clampWidth, heightKey, MAX_WIDTH, MIN_WIDTH, widthKey } from "./sections";

// Follows a drag with the primary button from its press until the button is released.
function startDrag(e: React.PointerEvent, onMove: (dx: number, dy: number) => void) {
  if (e.button !== 0) return;
  e.preventDefault();
  const x0 = e.clientX;
  const y0 = e.clientY;
  const move = (m: PointerEvent) => onMove(m.clientX - x0, m.clientY - y0);
  const up = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    document.body.style.removeProperty("cursor");
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
}

// `sidebarHeight` reads the sidebar's height as it is now (null before it is drawn).
export function PlacesDivider({ height, sidebarHeight }: { height: number; sidebarHeight: () => number | null }) {
  const { setPrefs } = usePrefs();
  return (
    <div
      className="sidebar-divider"
      role="separator"
      aria-orientation="horizontal"
      aria-label={`Resize ${SECTION_TITLE}`}
      aria-valuenow={height}
      title="Drag or use arrow keys to resize · Home to reset"
      tabIndex={0}
      data-testid="sidebar-divider"
      onPointerDown={(e) => {
        const start = height;
        startDrag(e, (_, dy) => setPrefs({ sidebarPlacesHeight: clampPlacesHeight(start + dy, sidebarHeight()) }));
      }}
      onKeyDown={(e) => {
        const next = heightKey(height, { key: e.key, shift: e.shiftKey }, sidebarHeight());
        if (next === null) return;
        e.preventDefault();
        e.stopPropagation();
        setPrefs({ sidebarPlacesHeight: next });
      }}
    />
  );
}

export function WidthResizer({ width }: { width: number }) {
  const { setPrefs } = usePrefs();
  return (
    <div
      className="sidebar-resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize sidebar"
      aria-valuenow={width}
      aria-valuemin={MIN_WIDTH}
      aria-valuemax={MAX_WIDTH}
      tabIndex={0}
      data-testid="sidebar-resizer"
      onPointerDown={(e) => {
        const start = width;
        startDrag(e, (dx) => setPrefs({ sidebarWidth: clampWidth(start + dx) }));
      }}
      onKeyDown={(e) => {
        const next = widthKey(width, { key: e.key, shift: e.shiftKey });
        if (next === null) return;
        e.preventDefault();
        e.stopPropagation();
        setPrefs({ sidebarWidth: next });
      }}
    />
  );
}
