// The header above the results: how many were found, "Best matches first", collapsing or expanding
// every folder, and the choice of layout.
import { Button } from "@mantine/core";

import type { Hit, Layout, Session } from "./index";
import { summary } from "./index";
import type { SearchViewProps } from "./SearchView";
import { words } from "./statusLine";

interface ResultsHeaderProps extends Pick<SearchViewProps, "rank" | "setLayout"> {
  session: Session;
  hits: readonly Hit[];
  layout: Layout;
  // The keys of the folders the layout can collapse.
  keys: readonly string[];
  collapsed: ReadonlySet<string>;
  setCollapsed(collapsed: ReadonlySet<string>): void;
}

export function ResultsHeader(p: ResultsHeaderProps) {
  const { session: s, hits, layout, keys } = p;
  const contents = s.target === "contents";
  const sum = summary(hits);
  const anyOpen = keys.some((k) => !p.collapsed.has(k));
  return (
    <div className="search-results__header">
      <span aria-live="polite" data-testid="search-summary">
        {contents
          ? `${words(sum.results, "file")} · ${words(sum.lines, "matching line")}`
          : `${words(sum.results, "result")} in ${words(sum.folders, "folder")}`}
        {s.busy ? " so far" : s.status?.status === "result_limit" ? " · first results only" : ""}
      </span>
      {!s.busy && !s.ranked && layout !== "tree" && hits.length > 1 && (
        <Button size="xs" variant="subtle" onClick={p.rank} data-testid="best-first">
          Best matches first
        </Button>
      )}
      {keys.length > (layout === "grouped" ? 1 : 0) && (
        <Button
          size="xs"
          variant="subtle"
          onClick={() => p.setCollapsed(anyOpen ? new Set(keys) : new Set())}
          data-testid="collapse-all"
        >
          {anyOpen ? "Collapse all" : "Expand all"}
        </Button>
      )}
      <div role="radiogroup" aria-label="Result layout" className="search-seg">
        {(
          [
            ["tree", "Tree", "Folders nested as on disk"],
            ["grouped", contents ? "By file" : "By folder", contents ? "Matching lines under each file" : "Grouped by folder"],
            ["flat", "Flat", "One row per result"],
          ] as const
        ).map(([l, label, hint]) => (
          <button
            key={l}
            role="radio"
            aria-checked={layout === l}
            title={hint}
            onClick={() => p.setLayout(l)}
            data-testid={`layout-${l}`}
          >
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}
