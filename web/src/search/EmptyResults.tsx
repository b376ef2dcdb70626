// The results list without results: searching, failed, stopped, nothing found (with the ways to widen
// the search), or nothing typed yet.
import { Button, Loader } from "@mantine/core";

import { clearChips, type Chip, type Query, type Session } from "./index";
import { IdleTips } from "./IdleTips";
import type { SearchViewProps } from "./SearchView";

export function EmptyResults(p: {
  session: Session;
  where: string;
  leftOut: boolean;
  chips: readonly Chip[];
  setOptions: SearchViewProps["setOptions"];
}) {
  const { session: s, where, leftOut, chips } = p;
  const q: Query = s.options;
  const contents = s.target === "contents";
  return (
    <div className="search-empty" data-testid="search-empty">
      {s.busy ? (
        <>
          <Loader size="sm" /> Searching {where}…
        </>
      ) : s.status?.status === "error" ? (
        <>
          <b>Search could not finish</b>
          <div>Resolve the problem above, then search again.</div>
        </>
      ) : s.status?.status === "cancelled" ? (
        <>
          <b>Search stopped</b>
          <div>Search again to look through the remaining files.</div>
        </>
      ) : s.query !== "" || s.hits !== null ? (
        <>
          <b>{s.query ? `No results for “${s.query}”` : "No matches"}</b>
          <div>
            {contents ? "No files contain this text" : "No names match"} in {where}
            {q.recursive ? " or its subfolders" : ""}.
          </div>
          {!q.recursive && (
            <Button size="xs" variant="light" onClick={() => p.setOptions({ recursive: true })}>
              Include subfolders
            </Button>
          )}
          {leftOut && (
            <Button size="xs" variant="light" onClick={() => p.setOptions({ hidden: true })}>
              Also search hidden files and folders
            </Button>
          )}
          <Button size="xs" variant="light" onClick={() => p.setOptions({}, contents ? "names" : "contents")}>
            {contents ? "Search names instead" : "Search inside files"}
          </Button>
          {chips.length > 0 && (
            <Button size="xs" variant="light" onClick={() => p.setOptions(clearChips(chips))} data-testid="empty-clear-filters">
              Clear filters
            </Button>
          )}
        </>
      ) : (
        <IdleTips contents={contents} where={where} />
      )}
    </div>
  );
}
