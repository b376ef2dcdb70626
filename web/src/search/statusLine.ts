// The search bar's status line, and the heights of the result rows by layout.
import type { Estimate, Layout, Row, Session } from "./index";

export const ROW_HEIGHT: Record<Layout, Record<string, number>> = {
  flat: { hit: 56, line: 22, more: 22, folder: 32, dir: 30 },
  grouped: { hit: 34, file: 44, line: 22, more: 22, folder: 32, dir: 30 },
  tree: { hit: 30, line: 22, more: 22, folder: 32, dir: 30 },
};

export function rowHeight(row: Row, layout: Layout, contents: boolean): number {
  if (row.kind === "hit" && layout === "grouped" && contents) return ROW_HEIGHT.grouped.file;
  return ROW_HEIGHT[layout][row.kind];
}

export function words(n: number, word: string): string {
  return `${n.toLocaleString()} ${word}${n === 1 ? "" : "s"}`;
}

export function statusLine(
  s: Session,
  local: boolean,
  shown: number,
  estimate: Estimate | null,
  onServer: boolean,
): { text: string; cls?: string; skipped: number } {
  if (local) return { text: `${shown.toLocaleString()} ${shown === 1 ? "match" : "matches"}`, skipped: 0 };
  const st = s.status;
  let text = "";
  let cls: string | undefined;
  if (s.busy) {
    if (st && st.to_search > 0)
      text = st.walk_done
        ? `Searching inside ${st.searched.toLocaleString()} of ${st.to_search.toLocaleString()} files` +
          (estimate ? ` · ${estimate.text}` : "")
        : `Listing · ${st.scanned.toLocaleString()} scanned · ${st.searched.toLocaleString()} of ${st.to_search.toLocaleString()} files searched so far`;
    else text = st ? `Searching… ${st.scanned.toLocaleString()} scanned` : "Searching…";
  } else if (st?.status === "cancelled") text = "Stopped";
  else if (st?.status === "scan_limit") {
    text = "Scan limit reached — partial results";
    cls = "warning";
  } else if (st?.status === "error") {
    // Below a server the failure bar explains it.
    text = "Search failed" + (!onServer && st.warnings[0] ? ": " + st.warnings[0] : "");
    cls = "error";
  }
  return { text, cls, skipped: st?.content_skipped ?? 0 };
}

export const SKIPPED_TIP =
  "Text files are searched inside. PDFs, images, Office documents and other binary files are skipped, as are " +
  "unreadable files and files over 256 MB (16 MB on a remote host, where one search downloads at most 256 MB).";
