// A row of the sidebar's places and locations, and the space bar of a volume beside its name.
import type { ReactNode } from "react";

import type { Volume } from "./data";
import { spaceDisplay } from "./sections";
import type { SidebarEntry } from "./Sidebar";

// Where a menu opens: a pointer's event, or a point below the focused row for the keyboard.
export interface MenuPoint {
  clientX: number;
  clientY: number;
  preventDefault(): void;
}

interface RowProps {
  key: string;
  path: string;
  label: ReactNode;
  icon: ReactNode;
  title: string;
  testId: string;
  mark?: string;
  aria?: string;
  drop?: boolean;
  busy?: boolean;
  extra?: ReactNode;
  after?: ReactNode;
  onClick: (e: React.MouseEvent) => void;
  onContextMenu?: (e: React.MouseEvent | MenuPoint) => void;
  onPointerDown?: (e: React.PointerEvent) => void;
  onKeyDown?: (e: React.KeyboardEvent) => void;
}

// What the sections' rows act through: the mark of the row of the active folder ("current" or
// "within"), opening a row's location, its entry menu and drops on it.
export interface RowWiring {
  mark(key: string): string | undefined;
  open(path: string, e: React.MouseEvent, bookmark?: boolean): void;
  menu(e: React.MouseEvent | MenuPoint, entry: SidebarEntry): void;
  onDrop?: (path: string, e: React.DragEvent) => void;
}

// The row takes the focus when pressed, so that the keyboard goes on from it.
const focusRowPressed = (e: React.MouseEvent<HTMLElement>) => {
  if (e.button === 0) e.currentTarget.focus({ preventScroll: true });
};

export function sidebarRow(p: RowProps, onDrop: ((path: string, e: React.DragEvent) => void) | undefined) {
  return (
    <div
      key={p.key}
      role="button"
      tabIndex={0}
      className={`sidebar-row${p.mark ? ` sidebar-row--${p.mark}` : ""}`}
      title={p.title}
      aria-label={p.aria}
      aria-current={p.mark === "current" ? "location" : undefined}
      aria-busy={p.busy || undefined}
      data-sidebar-row=""
      data-testid={p.testId}
      data-path={p.path}
      data-active={p.mark}
      data-drop-path={p.drop === false ? undefined : p.path}
      onMouseDown={focusRowPressed}
      onPointerDown={p.onPointerDown}
      onClick={p.onClick}
      onAuxClick={(e) => {
        if (e.button === 1) {
          e.preventDefault();
          p.onClick(e);
        }
      }}
      onKeyDown={(e) => {
        p.onKeyDown?.(e);
        // Shift+F10 and the menu key open the row's menu, as in the folder tree.
        if (
          !e.defaultPrevented &&
          p.onContextMenu &&
          e.target === e.currentTarget &&
          ((e.shiftKey && e.key === "F10") || e.key === "ContextMenu")
        ) {
          const box = e.currentTarget.getBoundingClientRect();
          e.preventDefault();
          e.stopPropagation();
          p.onContextMenu({ clientX: box.left + 24, clientY: box.top + 15, preventDefault: () => undefined });
          return;
        }
        if (!e.defaultPrevented && (e.key === "Enter" || e.key === " ") && e.target === e.currentTarget) {
          e.preventDefault();
          (e.currentTarget as HTMLElement).click();
        }
      }}
      onContextMenu={p.onContextMenu}
      onDragOver={onDrop && p.drop !== false ? (e) => e.preventDefault() : undefined}
      onDrop={onDrop && p.drop !== false ? (e) => onDrop?.(p.path, e) : undefined}
    >
      {p.icon}
      <span className="sidebar-row__label truncate">{p.label}</span>
      {p.extra}
      {p.after}
    </div>
  );
}

export function VolumeSpace({ volume }: { volume: Volume | null }) {
  if (!volume) return null;
  const s = spaceDisplay(volume);
  if (s.percent === null) return null;
  return (
    <span className={`sidebar-space sidebar-space--${s.level}`} data-testid="sidebar-space" data-level={s.level}>
      <span className="sidebar-space__bar" aria-hidden>
        <span style={{ width: `${s.percent}%` }} />
      </span>
      <span className="sidebar-space__free">{s.free}</span>
      <span className="sidebar-sr">{s.spoken}</span>
    </span>
  );
}
