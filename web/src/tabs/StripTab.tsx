// One tab of the strip: what the pointer, the keyboard and drags do on it; what it shows (its tooltip,
// icon, title, server name, terminal count and the insertion marker of a tab drag) is in TabFace.tsx.
import { Tooltip } from "@mantine/core";
import type { CSSProperties, DragEvent, KeyboardEvent, MouseEvent, PointerEvent } from "react";

import type { PaneId, TabState } from "../state/types";
import type { Marker } from "./drag";
import { reconnects, tabLabel, type TabFacts } from "./labels";
import { tabFace, tabTooltip } from "./TabFace";
import type { Widening } from "./strip";

const WIDEN_DELAY_MS = 150;

type Box<T> = { current: T };

// What every tab of a strip shares: the strip's state and handlers.
export interface StripTabHost {
  side: PaneId;
  activeId: string | undefined;
  expanded: ({ id: string; width: number } & Widening) | null;
  dropOn: string | null;
  dragging: string | null;
  marker: Marker | null;
  tipsOff: boolean;
  nameLabel: boolean;
  tabRefs: { readonly current: Map<string, HTMLDivElement> };
  pointerDown: Box<boolean>;
  keyboardFocus: Box<string | null>;
  hovered: Box<string | null>;
  widenTimer: Box<ReturnType<typeof setTimeout> | null>;
  select(id: string): void;
  reconnect(id: string): void;
  close(id: string): void;
  contextMenu?(e: MouseEvent<HTMLElement>, tab: TabState): void;
  keyDown(e: KeyboardEvent<HTMLDivElement>, index: number, f: TabFacts): void;
  widen(id: string): void;
  endWidening(): void;
  setExpanded(value: null): void;
  setDropOn(id: string | null): void;
  dragStart(e: DragEvent<HTMLDivElement>, f: TabFacts): void;
  dragEnd(): void;
  dragOver(e: DragEvent<HTMLDivElement>, f: TabFacts): void;
  drop(e: DragEvent<HTMLDivElement>, f: TabFacts): void;
}

export function drawTab(s: StripTabHost, t: TabState, f: TabFacts, index: number) {
  const { side, expanded, dropOn, tabRefs, pointerDown, keyboardFocus, hovered, widenTimer } = s;
  const active = t.id === s.activeId;
  const widened = expanded?.id === t.id ? expanded : null;
  const classes = ["tab"];
  if (active) classes.push("tab--active");
  if (widened) classes.push("tab--expanded");
  if (dropOn === t.id) classes.push("tab--drop");
  if (s.dragging === t.id) classes.push("tab--dragging");
  if (f.remote) classes.push("tab--remote");
  if (f.lost) classes.push("tab--lost");
  if (f.connecting) classes.push("tab--connecting");
  const style: CSSProperties = {};
  if (f.server) (style as Record<string, string>)["--tab-tint"] = `var(--mantine-color-${f.server.color}-filled)`;
  if (widened) {
    const width = widened.width + widened.extra;
    Object.assign(style, {
      width,
      minWidth: width,
      maxWidth: width,
      marginRight: -widened.extra,
      transform: `translateX(${-widened.shift}px)`,
    });
  }
  return (
    <Tooltip
      key={t.id}
      label={tabTooltip(f)}
      position="bottom-start"
      openDelay={500}
      closeDelay={150}
      events={{ hover: true, focus: true, touch: false }}
      disabled={s.tipsOff}
      multiline
      maw={420}
    >
      <div
        ref={(el) => {
          if (el) tabRefs.current.set(t.id, el);
          else tabRefs.current.delete(t.id);
        }}
        id={t.id}
        role="tab"
        aria-selected={active}
        aria-controls={`${side}-panel`}
        aria-label={tabLabel(f)}
        aria-busy={f.connecting || undefined}
        tabIndex={active ? 0 : -1}
        className={classes.join(" ")}
        style={style}
        draggable
        data-testid="tab"
        data-tab-id={t.id}
        data-path={t.current_path}
        data-drop-path={t.current_path}
        data-active={active}
        onPointerDown={(e: PointerEvent<HTMLDivElement>) => {
          pointerDown.current = true;
          if (e.button === 0) s.select(t.id);
        }}
        onPointerUp={() => {
          pointerDown.current = false;
        }}
        onClick={() => {
          if (reconnects(f)) s.reconnect(t.id);
        }}
        onAuxClick={(e) => {
          if (e.button === 1) {
            e.preventDefault();
            s.close(t.id);
          }
        }}
        onMouseDown={(e) => {
          // No autoscroll on the middle button.
          if (e.button === 1) e.preventDefault();
        }}
        onContextMenu={(e) => {
          if (!s.contextMenu) return;
          e.preventDefault();
          s.contextMenu(e, t);
        }}
        onKeyDown={(e) => s.keyDown(e, index, f)}
        onFocus={() => {
          const byKeyboard = !pointerDown.current;
          pointerDown.current = false;
          if (!byKeyboard) return;
          keyboardFocus.current = t.id;
          if (!active) s.select(t.id);
          s.widen(t.id);
        }}
        onBlur={() => {
          if (keyboardFocus.current === t.id) keyboardFocus.current = null;
          if (hovered.current !== t.id && expanded?.id === t.id) s.endWidening();
        }}
        onPointerEnter={(e) => {
          hovered.current = t.id;
          if (e.pointerType !== "mouse" || (e.target as Element).closest(".tab__close")) return;
          if (widenTimer.current) clearTimeout(widenTimer.current);
          widenTimer.current = setTimeout(() => s.widen(t.id), WIDEN_DELAY_MS);
        }}
        onPointerLeave={() => {
          if (hovered.current === t.id) hovered.current = null;
          if (widenTimer.current) clearTimeout(widenTimer.current);
          widenTimer.current = null;
          if (keyboardFocus.current !== t.id && expanded?.id === t.id) s.setExpanded(null);
        }}
        onDragStart={(e) => s.dragStart(e, f)}
        onDragEnd={s.dragEnd}
        onDragOver={(e) => s.dragOver(e, f)}
        onDragLeave={(e) => {
          const to = e.relatedTarget as Node | null;
          if ((!to || !e.currentTarget.contains(to)) && dropOn === t.id) s.setDropOn(null);
        }}
        onDrop={(e) => s.drop(e, f)}
      >
        {tabFace(s, t, f, index)}
      </div>
    </Tooltip>
  );
}
