// The path bar: the crumbs of the tab's folder from the home folder or a drive, then the ghost crumbs,
// folded step by step until they fit, with the folders one level down behind every separator; or, in
// editing, the location entry. See index.ts for the props.
import { ActionIcon, Tooltip } from "@mantine/core";
import {
  IconBookmark,
  IconBookmarkFilled,
  IconChevronRight,
  IconDeviceDesktop,
  IconDots,
  IconFolder,
  IconHome,
  IconNetwork,
  IconTrash,
} from "@tabler/icons-react";
import {
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type DragEvent,
  type MouseEvent,
  type ReactNode,
} from "react";

import { KindGlyph } from "../files/icons";
import { VOLUME_ICONS, type VolumeKind } from "../files/kinds";
import { closeMenu, openMenuOwner } from "../menus";
import { dialogState, subscribeDialogs } from "../menus/store";
import { shortcutLabel, type Bindings } from "../prefs";
import type { Crumb, TabState } from "../state/types";
import {
  childrenOwner,
  fitFoldStep,
  foldedOwner,
  foldSteps,
  layoutCrumbs,
  shownCrumbs,
  splitName,
  type CrumbIcon,
  type Places,
  type ShownCrumb,
} from "./crumbs";
import { movesTab } from "./entry";
import { LocationEntry } from "./LocationEntry";
import { pathBarTitle, withShortcut } from "./location";
import "./pathbar.css";

export type OpenHow = "default" | "tab";

export interface Bookmarking {
  // Whether the location can be bookmarked, and whether it is.
  can: boolean;
  is: boolean;
  toggle(): void;
}

export interface PathBarProps {
  tab: TabState;
  // Used for element ids.
  idPrefix: string;
  ghosts?: readonly Crumb[];
  places: Places;
  bindings: Bindings;
  showHidden: boolean;
  editing: boolean;
  onEditing(on: boolean): void;
  onNavigate(location: string, how: OpenHow): void;
  focusView(): void;
  onCrumbMenu?(e: MouseEvent<HTMLElement>, crumb: Crumb): void;
  onChildrenMenu?(anchor: HTMLElement, crumb: Crumb, next: Crumb | null, owner: string): void;
  onFoldedMenu?(anchor: HTMLElement, crumbs: Crumb[], owner: string): void;
  canDropFiles?(location: string, e: DragEvent<HTMLElement>): boolean;
  onDropFiles?(location: string, e: DragEvent<HTMLElement>): void;
  bookmark?: Bookmarking;
}

function CrumbGlyph({ icon }: { icon: CrumbIcon }) {
  const size = 15;
  switch (icon) {
    case "computer":
      return <IconDeviceDesktop size={size} stroke={1.75} aria-hidden />;
    case "network":
      return <IconNetwork size={size} stroke={1.75} aria-hidden />;
    case "home":
      return <IconHome size={size} stroke={1.75} aria-hidden />;
    case "trash":
      return <IconTrash size={size} stroke={1.75} aria-hidden />;
    case "device":
      return <KindGlyph icon={VOLUME_ICONS.system} size={size} />;
    case "folder":
      return <IconFolder size={size} stroke={1.75} aria-hidden />;
    default:
      return <KindGlyph icon={VOLUME_ICONS[icon as VolumeKind]} size={size} />;
  }
}

function CrumbText({ crumb }: { crumb: ShownCrumb }) {
  const parts = splitName(crumb.label);
  if (!parts) return <span className="crumb__text">{crumb.label}</span>;
  return (
    <span className="crumb__text crumb__text--long">
      <span className="crumb__head">{parts.head}</span>
      <span className="crumb__tail">{parts.tail}</span>
    </span>
  );
}

// The room an element takes together with the `count` - 1 siblings after it: from its left edge to
// the left edge of the next one, or to the right edge of the last.
function roomOf(el: HTMLElement, count: number): number {
  let last: Element = el;
  for (let i = 1; i < count && last.nextElementSibling; i += 1) last = last.nextElementSibling;
  const next = last.nextElementSibling;
  const left = el.getBoundingClientRect().left;
  return (next ? next.getBoundingClientRect().left : last.getBoundingClientRect().right) - left;
}

// The room each of the `count` unfolded crumbs takes with its separator; null when the crumbs drawn
// are not those.
function crumbWidths(el: HTMLElement, count: number): number[] | null {
  const items = el.children;
  if (items.length !== 2 * count) return null;
  return Array.from({ length: count }, (_, i) => roomOf(items[2 * i] as HTMLElement, 2));
}

const menuOwnerNow = () => dialogState().menu?.owner ?? null;

function useOpenMenuOwner(): string | null {
  return useSyncExternalStore(subscribeDialogs, menuOwnerNow, menuOwnerNow);
}

export function PathBar(p: PathBarProps) {
  const { tab } = p;
  const ghosts = p.ghosts ?? [];
  const shown = useMemo(() => shownCrumbs(tab.crumbs, ghosts, p.places), [tab.crumbs, ghosts, p.places]);
  const ghostCount = shown.filter((c) => c.ghost).length;
  const realCount = shown.length - ghostCount;
  const steps = foldSteps(realCount, ghostCount);

  const barRef = useRef<HTMLDivElement>(null);
  const crumbsRef = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [fold, setFold] = useState({ key: "", step: 0 });
  const [dropOn, setDropOn] = useState<string | null>(null);
  const menuOwner = useOpenMenuOwner();

  // The count restarts whenever the width, the names or the ghosts change.
  const foldKey = `${width}\u0001${shown.map((c) => c.label).join("\u0000")}\u0001${ghosts.map((g) => g.path).join("\u0000")}`;
  const step = fold.key === foldKey ? fold.step : 0;
  const layout = layoutCrumbs(realCount, ghostCount, step);

  useEffect(() => {
    const bar = barRef.current;
    if (!bar || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(Math.round(bar.getBoundingClientRect().width)));
    observer.observe(bar);
    setWidth(Math.round(bar.getBoundingClientRect().width));
    return () => observer.disconnect();
  }, [p.editing]);

  // The room of the folded crumbs' button with its separator, as last drawn (0 until then).
  const foldedWidth = useRef(0);

  // After a drawing whose crumbs overflow by more than 1 pixel: unfolded, the step that fits is found
  // from the crumbs' widths at once; folded (a guess that fell short, the squeeze) one more step. Then
  // the crumbs are scrolled to their end.
  useLayoutEffect(() => {
    const el = crumbsRef.current;
    if (!el || p.editing) return;
    const overflow = el.scrollWidth - el.clientWidth;
    const button = el.querySelector<HTMLElement>('[data-testid="crumb-folded"]');
    if (button) foldedWidth.current = roomOf(button, 2);
    if (step < steps && overflow > 1) {
      const widths = step === 0 ? crumbWidths(el, shown.length) : null;
      // Until the button was drawn once, it is taken as no wider than a separator, so that a guess
      // never folds a crumb too many.
      const folded = foldedWidth.current || (widths ? roomOf(el.children[1] as HTMLElement, 1) : 0);
      const next = widths ? fitFoldStep(realCount, ghostCount, widths, folded, overflow) : step + 1;
      setFold({ key: foldKey, step: Math.max(step + 1, next) });
      return;
    }
    el.scrollLeft = el.scrollWidth;
  }, [foldKey, step, steps, p.editing, tab.current_path, shown.length, realCount, ghostCount]);

  if (p.editing) {
    return (
      <div className="pathbar pathbar--editing" data-testid="path-bar" data-editing="true">
        <LocationEntry
          location={tab.current_path}
          showHidden={p.showHidden}
          bindings={p.bindings}
          idPrefix={p.idPrefix}
          onDone={(location, how) => {
            p.onEditing(false);
            if (location !== null && movesTab(location, tab.current_path)) p.onNavigate(location, "default");
            if (how !== "blur") p.focusView();
          }}
        />
      </div>
    );
  }

  const startEditing = () => p.onEditing(true);

  const toggleMenu = (owner: string, open: () => void) => {
    if (openMenuOwner() === owner) closeMenu();
    else open();
  };

  const drawCrumb = (c: ShownCrumb, index: number): ReactNode => {
    const classes = ["crumb"];
    if (c.drive) classes.push("crumb--drive");
    if (c.current) classes.push("crumb--current");
    if (c.ghost) classes.push("crumb--ghost");
    if (dropOn === c.path) classes.push("crumb--drop");
    const crumb: Crumb = { name: c.name, path: c.path };
    return (
      <button
        key={`c${index}`}
        type="button"
        tabIndex={-1}
        className={classes.join(" ")}
        aria-current={c.current ? "location" : undefined}
        title={c.title ?? undefined}
        data-testid="crumb"
        data-path={c.path}
        data-drop-path={c.path}
        data-ghost={c.ghost || undefined}
        onMouseEnter={(e) => {
          const head = e.currentTarget.querySelector<HTMLElement>(".crumb__head");
          if (head) e.currentTarget.title = head.scrollWidth > head.clientWidth ? c.label : (c.title ?? "");
        }}
        onClick={(e) => {
          if (e.detail > 1) return;
          p.onNavigate(c.path, e.ctrlKey || e.metaKey ? "tab" : "default");
        }}
        onDoubleClick={(e) => {
          if (!e.ctrlKey && !e.metaKey) startEditing();
        }}
        onAuxClick={(e) => {
          if (e.button !== 1) return;
          e.preventDefault();
          p.onNavigate(c.path, "tab");
        }}
        onMouseDown={(e) => {
          if (e.button === 1) e.preventDefault();
        }}
        onContextMenu={(e) => {
          if (!p.onCrumbMenu) return;
          e.preventDefault();
          p.onCrumbMenu(e, crumb);
        }}
        onDragOver={(e) => {
          if (!p.canDropFiles?.(c.path, e)) return;
          e.preventDefault();
          e.stopPropagation();
          if (dropOn !== c.path) setDropOn(c.path);
        }}
        onDragLeave={() => setDropOn((d) => (d === c.path ? null : d))}
        onDrop={(e) => {
          setDropOn(null);
          if (!p.onDropFiles) return;
          e.preventDefault();
          e.stopPropagation();
          p.onDropFiles(c.path, e);
        }}
      >
        {c.icon && <CrumbGlyph icon={c.icon} />}
        <CrumbText crumb={c} />
      </button>
    );
  };

  // The separator after the crumb at `index`: the folders inside it.
  const drawSeparator = (index: number): ReactNode => {
    const c = shown[index];
    const next = shown[index + 1] ?? null;
    const owner = childrenOwner(tab.id, c.path);
    const label = `Folders in ${c.label}`;
    const open = menuOwner === owner;
    return (
      <button
        key={`s${index}`}
        type="button"
        tabIndex={-1}
        className={`crumb-sep${open ? " crumb-sep--open" : ""}`}
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        aria-expanded={open}
        data-menu-anchor={owner}
        data-testid="crumb-separator"
        data-path={c.path}
        onMouseDown={(e) => e.preventDefault()}
        onClick={(e) => {
          const anchor = e.currentTarget;
          toggleMenu(owner, () =>
            p.onChildrenMenu?.(anchor, { name: c.name, path: c.path }, next && { name: next.name, path: next.path }, owner),
          );
        }}
      >
        <IconChevronRight size={13} stroke={2} />
      </button>
    );
  };

  const items: ReactNode[] = [];
  for (const item of layout.items) {
    if (item.kind === "crumb") {
      items.push(drawCrumb(shown[item.index], item.index));
      items.push(drawSeparator(item.index));
      continue;
    }
    const folded = item.indices.map((i) => shown[i]);
    const owner = foldedOwner(tab.id);
    items.push(
      <button
        key="folded"
        type="button"
        tabIndex={-1}
        className={`crumb crumb--folded${menuOwner === owner ? " crumb--open" : ""}`}
        aria-label="Hidden folders"
        title={folded.map((c) => c.label).join(" › ")}
        aria-haspopup="menu"
        data-menu-anchor={owner}
        data-testid="crumb-folded"
        onMouseDown={(e) => e.preventDefault()}
        onClick={(e) => {
          const anchor = e.currentTarget;
          toggleMenu(owner, () =>
            p.onFoldedMenu?.(
              anchor,
              folded.map((c) => ({ name: c.name, path: c.path })),
              owner,
            ),
          );
        }}
      >
        <IconDots size={15} />
      </button>,
    );
    items.push(drawSeparator(item.indices[item.indices.length - 1]));
  }

  const bookmarkLabel = p.bookmark?.is ? "Remove from Bookmarks" : "Add to Bookmarks";
  return (
    <div
      ref={barRef}
      className="pathbar"
      title={pathBarTitle(shortcutLabel(p.bindings, "location"))}
      data-testid="path-bar"
      data-editing="false"
      onClick={(e) => {
        if (e.target === e.currentTarget) startEditing();
      }}
    >
      <div
        ref={crumbsRef}
        className={`pathbar__crumbs${layout.squeeze ? " pathbar__crumbs--squeeze" : ""}`}
        data-testid="crumbs"
        data-fold-step={step}
        onClick={(e) => {
          if (e.target === e.currentTarget) startEditing();
        }}
      >
        {items}
      </div>
      <div className="pathbar__filler" data-testid="path-filler" onClick={startEditing} />
      {p.bookmark?.can && (
        <Tooltip label={withShortcut(bookmarkLabel, shortcutLabel(p.bindings, "bookmark"))}>
          <ActionIcon
            variant="subtle"
            size="sm"
            className="pathbar__bookmark"
            aria-label={bookmarkLabel}
            aria-pressed={p.bookmark.is}
            data-testid="path-bookmark"
            onMouseDown={(e) => e.preventDefault()}
            onClick={p.bookmark.toggle}
          >
            {p.bookmark.is ? <IconBookmarkFilled size={15} /> : <IconBookmark size={15} />}
          </ActionIcon>
        </Tooltip>
      )}
    </div>
  );
}
