// The parts of the path bar's crumbs: a crumb with its icon and its name (shortened in the middle when
// long), the separator after it that opens the folders inside it, and the button of the folded crumbs.
import { IconChevronRight, IconDeviceDesktop, IconDots, IconFolder, IconHome, IconNetwork, IconTrash } from "@tabler/icons-react";
import { useSyncExternalStore, type Dispatch, type SetStateAction } from "react";

import { KindGlyph } from "../files/icons";
import { VOLUME_ICONS, type VolumeKind } from "../files/kinds";
import { closeMenu, openMenuOwner } from "../menus";
import { dialogState, subscribeDialogs } from "../menus/store";
import type { Crumb } from "../state/types";
import { childrenOwner, foldedOwner, splitName, type CrumbIcon, type ShownCrumb } from "./crumbs";
import type { PathBarProps } from "./PathBar";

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

const menuOwnerNow = () => dialogState().menu?.owner ?? null;

export function useOpenMenuOwner(): string | null {
  return useSyncExternalStore(subscribeDialogs, menuOwnerNow, menuOwnerNow);
}

// A press on a menu's button closes the menu when it is open, else opens it.
function toggleMenu(owner: string, open: () => void) {
  if (openMenuOwner() === owner) closeMenu();
  else open();
}

// What the crumbs act through: the bar's properties, the crumb files are dragged over and the owner of
// the menu open now.
export interface CrumbWiring {
  p: PathBarProps;
  startEditing: () => void;
  dropOn: string | null;
  setDropOn: Dispatch<SetStateAction<string | null>>;
  menuOwner: string | null;
}

export function CrumbButton({ w, c }: { w: CrumbWiring; c: ShownCrumb }) {
  const { p, startEditing, dropOn, setDropOn } = w;
  const classes = ["crumb"];
  if (c.drive) classes.push("crumb--drive");
  if (c.current) classes.push("crumb--current");
  if (c.ghost) classes.push("crumb--ghost");
  if (dropOn === c.path) classes.push("crumb--drop");
  const crumb: Crumb = { name: c.name, path: c.path };
  return (
    <button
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
}

// The separator after the crumb at `index`: the folders inside it.
export function CrumbSeparator({ w, shown, index }: { w: CrumbWiring; shown: readonly ShownCrumb[]; index: number }) {
  const { p, menuOwner } = w;
  const { tab } = p;
  const c = shown[index];
  const next = shown[index + 1] ?? null;
  const owner = childrenOwner(tab.id, c.path);
  const label = `Folders in ${c.label}`;
  const open = menuOwner === owner;
  return (
    <button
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
}

// The button that stands for the folded crumbs: their names as its title, and their menu.
export function FoldedCrumbs({ w, folded }: { w: CrumbWiring; folded: readonly ShownCrumb[] }) {
  const { p, menuOwner } = w;
  const owner = foldedOwner(p.tab.id);
  return (
    <button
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
    </button>
  );
}
