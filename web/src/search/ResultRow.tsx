// A row of the results list: a folder (grouped or nested), a matching line or "N more" under a hit,
// or a hit with its name and the matches marked.
import { IconFolder, IconFolderOpen, IconServer } from "@tabler/icons-react";
import type { KeyboardEvent, MouseEvent } from "react";

import { EntryIcon } from "../files/icons";
import { formatCount, formatModified, formatSize } from "../format/format";
import { displayPath } from "../ipc/location";
import { locationLabel, longLocationLabel, type SavedServer } from "../servers/targets";
import type { HitEvents } from "./hitSelection";
import { collapseKey, splitMatches, type Hit, type Layout, type Row, type Target } from "./index";
import { folderLabel, hitLabel, hitTitle, lineExcerpt, onServer, placeOf } from "./rowText";

function Marked({ text, re }: { text: string; re: RegExp | null }) {
  return (
    <>{splitMatches(text, re).map((seg, i) => (seg.match ? <mark key={i}>{seg.text}</mark> : <span key={i}>{seg.text}</span>))}</>
  );
}

// What the rows draw with: where each row is, the layout and target, the patterns the matches are marked by, the chosen
// hits and the cursor's, where the search started and how places are named, and what folding, the hit
// rows' events and a folder's menu do.
export interface RowContext {
  // The top of each row, and the end of the last.
  offsets: readonly number[];
  layout: Layout;
  target: Target;
  nameRe: RegExp | null;
  lineRe: RegExp | null;
  selected: ReadonlySet<string>;
  // The row index of the cursor hit (undefined without one).
  cursorRow: number | undefined;
  root: string;
  saved: readonly SavedServer[];
  // The hits lie in more than one place.
  mixed: boolean;
  toggle(key: string | null): void;
  hitEvents: HitEvents;
  // The location menu of a folder row.
  folderMenu?(location: string, e: MouseEvent<HTMLElement>): void;
}

export function resultRow(row: Row, i: number, c: RowContext) {
  const style = { top: c.offsets[i], height: c.offsets[i + 1] - c.offsets[i] };
  if (row.kind === "folder" || row.kind === "dir") return folderRow(row, style, c);
  if (row.kind === "line" || row.kind === "more")
    return (
      <div
        key={`${row.hit.reference}:${row.kind === "line" ? row.line.line : "more"}`}
        className={`search-row search-row--line search-line${row.kind === "more" ? " search-line--more" : ""}`}
        style={{ ...style, paddingLeft: 30 + 18 * row.depth }}
        {...c.hitEvents(row.hit)}
      >
        {row.kind === "line" ? (
          <>
            <span className="search-row__lineno">{row.line.line}</span>
            <span className="truncate">
              <Marked text={row.line.text} re={c.lineRe} />
            </span>
          </>
        ) : (
          <span>{formatCount(row.more, "more matching line")}</span>
        )}
      </div>
    );
  return hitRow(row, i, style, c);
}

type FolderRow = Extract<Row, { kind: "folder" | "dir" }>;

// A folder group or a tree folder: a button that opens and closes it (without taking the focus from
// the list), with the folder's menu.
function folderRow(row: FolderRow, style: { top: number; height: number }, c: RowContext) {
  const label = row.kind === "dir" ? row.label.join(" / ") : placeOf(row.path, c.root, c.saved);
  const keys = (e: KeyboardEvent) => {
    const open = !row.collapsed;
    if (e.key === "Enter" || e.key === " " || (e.key === "ArrowRight" && !open) || (e.key === "ArrowLeft" && open))
      c.toggle(row.key);
    else if (e.key !== "ArrowRight" && e.key !== "ArrowLeft") return;
    e.preventDefault();
    e.stopPropagation();
  };
  return (
    <div
      key={row.key}
      role="button"
      tabIndex={0}
      aria-label={folderLabel(label, row.path, row.count, c.mixed, c.saved)}
      title={`${longLocationLabel(row.path, c.saved)}\n${displayPath(row.path)}`}
      aria-expanded={!row.collapsed}
      className="search-row search-row--folder"
      style={{ ...style, paddingLeft: row.kind === "dir" ? 12 + 18 * row.depth : 12 }}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => c.toggle(row.key)}
      onKeyDown={keys}
      onContextMenu={(e) => {
        if (!c.folderMenu) return;
        e.preventDefault();
        c.folderMenu(row.path, e);
      }}
      data-testid="search-folder-row"
      data-drop-path={row.path}
    >
      <span className="search-row__twisty" aria-hidden>
        {row.collapsed ? "▸" : "▾"}
      </span>
      {row.kind === "dir" && !row.collapsed ? <IconFolderOpen size={18} aria-hidden /> : <IconFolder size={18} aria-hidden />}
      <span className="truncate">{label}</span>
      {row.kind === "dir" && countBadge(row.count, "result")}
    </div>
  );
}

function countBadge(count: number, noun: string) {
  return (
    <span className="search-row__badge" title={formatCount(count, noun)} data-testid="search-count">
      {count.toLocaleString()}
    </span>
  );
}

type HitRow = Extract<Row, { kind: "hit" }>;

function hitRow(row: HitRow, i: number, style: { top: number; height: number }, c: RowContext) {
  const h = row.hit;
  const { layout } = c;
  const contents = c.target === "contents";
  const isCursor = c.cursorRow === i;
  const lineCount = h.lines.length + h.more;
  // A folder of the tree that is a hit itself, or a content hit with lines to show.
  const treeFolder = row.key !== undefined;
  const folding = treeFolder || (contents && h.lines.length > 0 && layout !== "flat");
  const twoLines = layout === "flat" || (layout === "grouped" && contents);
  const iconSize = layout === "tree" ? 18 : layout === "grouped" && !contents ? 20 : 28;
  const badge =
    treeFolder && row.count !== undefined
      ? countBadge(row.count, "result")
      : contents && lineCount > 0
        ? countBadge(lineCount, "matching line")
        : null;
  const source =
    (layout === "tree" || contents) && (c.mixed || onServer(h.parent)) ? (
      <span className="search-row__source" title={longLocationLabel(h.parent, c.saved)} data-testid="search-source">
        {onServer(h.parent) && <IconServer size={12} aria-hidden />}
        {locationLabel(h.parent, c.saved)}
      </span>
    ) : null;
  return (
    <div
      key={h.reference}
      role="option"
      aria-selected={c.selected.has(h.reference)}
      aria-label={hitLabel(h, c.mixed, c.saved)}
      title={hitTitle(h, c.saved)}
      className={`search-row search-row--hit${c.selected.has(h.reference) ? " search-row--selected" : ""}${isCursor ? " search-row--cursor" : ""}`}
      style={{ ...style, paddingLeft: 12 + 18 * row.depth }}
      data-testid="search-hit"
      data-path={h.file.path}
      data-drop-path={h.file.is_dir ? h.file.path : undefined}
      {...c.hitEvents(h)}
    >
      {folding && (
        <span
          className="search-row__twisty"
          role="button"
          aria-label={`${row.collapsed ? "Show" : "Hide"} ${treeFolder ? "folder contents" : "matching lines"}`}
          onMouseDown={(e) => e.stopPropagation()}
          onClick={() => c.toggle(collapseKey(row, c.target))}
        >
          {row.collapsed ? "▸" : "▾"}
        </span>
      )}
      {treeFolder ? (
        row.collapsed ? (
          <IconFolder size={18} aria-hidden />
        ) : (
          <IconFolderOpen size={18} aria-hidden />
        )
      ) : (
        <EntryIcon entry={h.file} size={iconSize} />
      )}
      <span className="search-row__name truncate">
        <span className="search-row__title truncate">
          <Marked text={h.file.name} re={c.nameRe} />
          {layout === "grouped" && contents && badge}
        </span>
        {twoLines && <span className="search-row__second truncate">{secondLine(h, c)}</span>}
      </span>
      {!(layout === "grouped" && contents) && badge}
      {source}
      <span className="search-row__meta">
        <span>{h.file.is_dir ? "Folder" : formatSize(h.file.size)}</span>
        <span>{formatModified(h.file.modified)}</span>
      </span>
    </div>
  );
}

// The second line of a hit: its first matching line (the number, the excerpt with the match marked, and
// how many further lines there are), or, without lines, where its folder lies.
function secondLine(h: Hit, c: RowContext) {
  const [first] = h.lines;
  if (!first) return placeOf(h.parent, c.root, c.saved);
  const further = h.lines.length + h.more - 1;
  return (
    <>
      {first.line}: <Marked text={lineExcerpt(first.text, c.lineRe)} re={c.lineRe} />
      {further > 0 ? ` +${further}` : ""}
    </>
  );
}
