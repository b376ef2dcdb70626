// The path bar: the crumbs of the tab's folder from the home folder or a drive, then the ghost crumbs,
// folded step by step until they fit, with the folders one level down behind every separator; or, in
// editing, the location entry. See index.ts for the props.
import { ActionIcon, Tooltip } from "@mantine/core";
import { IconBookmark, IconBookmarkFilled } from "@tabler/icons-react";
import { useState, type DragEvent, type MouseEvent, type ReactNode } from "react";

import { shortcutLabel, type Bindings } from "../prefs";
import type { Crumb, TabState } from "../state/types";
import { CrumbButton, CrumbSeparator, FoldedCrumbs, useOpenMenuOwner, type CrumbWiring } from "./CrumbParts";
import type { Places } from "./crumbs";
import { movesTab } from "./entry";
import { LocationEntry } from "./LocationEntry";
import { pathBarTitle, withShortcut } from "./location";
import { useCrumbFolding } from "./useCrumbFolding";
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

export function PathBar(p: PathBarProps) {
  const { tab } = p;
  const { shown, layout, step, barRef, crumbsRef } = useCrumbFolding(p);
  const [dropOn, setDropOn] = useState<string | null>(null);
  const menuOwner = useOpenMenuOwner();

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

  const w: CrumbWiring = { p, startEditing, dropOn, setDropOn, menuOwner };
  const items: ReactNode[] = [];
  for (const item of layout.items) {
    if (item.kind === "crumb") {
      items.push(<CrumbButton key={`c${item.index}`} w={w} c={shown[item.index]} />);
      items.push(<CrumbSeparator key={`s${item.index}`} w={w} shown={shown} index={item.index} />);
      continue;
    }
    const last = item.indices[item.indices.length - 1];
    items.push(<FoldedCrumbs key="folded" w={w} folded={item.indices.map((i) => shown[i])} />);
    items.push(<CrumbSeparator key={`s${last}`} w={w} shown={shown} index={last} />);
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
