// A row of the results list: a folder (grouped or nested), a matching line or "+N more" under a hit,
// or a hit with its name and the matches marked.
import { IconFolder } from "@tabler/icons-react";

import { EntryIcon } from "../files/icons";
import { formatSize } from "../format/format";
import type { HitEvents } from "./hitSelection";
import { collapseKey, splitMatches, type Layout, type Row, type Target } from "./index";

function Marked({ text, re }: { text: string; re: RegExp | null }) {
  return (
    <>{splitMatches(text, re).map((seg, i) => (seg.match ? <mark key={i}>{seg.text}</mark> : <span key={i}>{seg.text}</span>))}</>
  );
}

// What the rows draw with: where each row is, the layout and target, the patterns the matches are marked by, the chosen
// hits and the cursor's, how folders are named, and what folding and the hit rows' events do.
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
  shown(location: string): string;
  toggle(key: string | null): void;
  hitEvents: HitEvents;
}

export function resultRow(row: Row, i: number, c: RowContext) {
  const style = { top: c.offsets[i], height: c.offsets[i + 1] - c.offsets[i] };
  const contents = c.target === "contents";
  if (row.kind === "folder" || row.kind === "dir") {
    const label = row.kind === "dir" ? row.label.join(" / ") : c.shown(row.path);
    return (
      <div
        key={row.key}
        className="search-row search-row--folder"
        style={{ ...style, paddingLeft: row.kind === "dir" ? 12 + 18 * row.depth : 12 }}
        onClick={() => c.toggle(row.key)}
        data-testid="search-folder-row"
        data-drop-path={row.path}
        aria-expanded={!row.collapsed}
      >
        <span className="search-row__twisty">{row.collapsed ? "▸" : "▾"}</span>
        <IconFolder size={18} aria-hidden />
        <span className="truncate">{label}</span>
        <span className="search-row__badge">{row.count}</span>
      </div>
    );
  }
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
          <span>+{row.more} more matching lines</span>
        )}
      </div>
    );
  const h = row.hit;
  const isCursor = c.cursorRow === i;
  const firstLine = h.lines[0];
  const { layout } = c;
  return (
    <div
      key={h.reference}
      role="option"
      aria-selected={c.selected.has(h.reference)}
      aria-label={`${h.file.name}, ${c.shown(h.parent)}`}
      className={`search-row search-row--hit${c.selected.has(h.reference) ? " search-row--selected" : ""}${isCursor ? " search-row--cursor" : ""}`}
      style={{ ...style, paddingLeft: 12 + 18 * row.depth }}
      data-testid="search-hit"
      data-path={h.file.path}
      data-drop-path={h.file.is_dir ? h.file.path : undefined}
      {...c.hitEvents(h)}
    >
      {(row.key || (contents && h.lines.length > 0 && layout !== "flat")) && (
        <span
          className="search-row__twisty"
          onMouseDown={(e) => e.stopPropagation()}
          onClick={() => c.toggle(collapseKey(row, c.target))}
        >
          {row.collapsed ? "▸" : "▾"}
        </span>
      )}
      <EntryIcon entry={h.file} size={layout === "tree" ? 18 : 20} />
      <span className="search-row__name truncate">
        <span className="search-row__title truncate">
          <Marked text={h.file.name} re={c.nameRe} />
        </span>
        {(layout === "flat" || (layout === "grouped" && contents)) && (
          <span className="search-row__second truncate">
            {firstLine ? (
              <>
                {firstLine.line}: <Marked text={firstLine.text.trim()} re={c.lineRe} />
                {h.more + h.lines.length > 1 ? ` +${h.more + h.lines.length - 1}` : ""}
              </>
            ) : (
              c.shown(h.parent)
            )}
          </span>
        )}
      </span>
      <span className="search-row__meta">{h.file.is_dir ? "Folder" : formatSize(h.file.size)}</span>
    </div>
  );
}
