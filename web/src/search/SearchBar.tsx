// The bar below the search field: where the search looks, names or contents, this folder or its
// subfolders, the Filters button, the status with what it left out, Stop or "Search again", and the
// saved searches.
import { Button, Tooltip } from "@mantine/core";
import { IconInfoCircle } from "@tabler/icons-react";

import type { Session } from "./index";
import { SavedMenu } from "./SavedMenu";
import type { SearchViewProps } from "./SearchView";
import { SKIPPED_TIP, type statusLine } from "./statusLine";

interface SearchBarProps extends Pick<
  SearchViewProps,
  "setOptions" | "stop" | "searchAgain" | "loadLibrary" | "runSaved" | "saveSearch" | "manageSaved"
> {
  session: Session;
  local: boolean;
  // The folder searched, as the window shows it.
  rootLabel: string;
  status: ReturnType<typeof statusLine>;
  facts: readonly string[];
  filterCount: number;
  filtersOpen: boolean;
  toggleFilters(): void;
}

export function SearchBar(p: SearchBarProps) {
  const { session: s, status, facts } = p;
  const q = s.options;
  return (
    <div className="search-bar" role="toolbar" aria-label="Search options">
      <span className="search-bar__scope truncate" title={p.rootLabel}>
        {s.collection ? (
          <>
            Saved collection <b>{s.query}</b>
          </>
        ) : (
          <>
            Search in <b>{p.rootLabel}</b>
          </>
        )}
      </span>
      <div role="radiogroup" aria-label="Search for" className="search-seg">
        {(["names", "contents"] as const).map((t) => (
          <button
            key={t}
            role="radio"
            aria-checked={s.target === t}
            onClick={() => p.setOptions({}, t)}
            data-testid={`search-target-${t}`}
          >
            {t === "names" ? "Names" : "Contents"}
          </button>
        ))}
      </div>
      <div role="radiogroup" aria-label="Search scope" className="search-seg">
        {[false, true].map((r) => (
          <button key={String(r)} role="radio" aria-checked={q.recursive === r} onClick={() => p.setOptions({ recursive: r })}>
            {r ? "Subfolders" : "This folder"}
          </button>
        ))}
      </div>
      <Button
        size="xs"
        variant={p.filterCount > 0 ? "light" : "subtle"}
        onClick={p.toggleFilters}
        aria-expanded={p.filtersOpen}
        data-testid="search-filters"
        rightSection={
          p.filterCount > 0 ? (
            <span className="search-bar__badge" data-testid="filters-count">
              {p.filterCount}
            </span>
          ) : undefined
        }
      >
        Filters
      </Button>
      <span className={`search-bar__status ${status.cls ?? ""}`} role="status" data-testid="search-status">
        {status.text}
        {status.skipped > 0 && (
          <span title={SKIPPED_TIP} data-testid="search-skipped">
            {` · ${status.skipped.toLocaleString()} not searched inside`}
          </span>
        )}
      </span>
      {facts.length > 0 && (
        <Tooltip label={facts.join("\n")} multiline maw={320} style={{ whiteSpace: "pre-line" }} withinPortal>
          <span
            className="search-bar__info"
            role="img"
            tabIndex={0}
            aria-label={facts.join(" ")}
            data-testid="search-info"
            data-facts={facts.join("\n")}
          >
            <IconInfoCircle size={16} aria-hidden />
          </span>
        </Tooltip>
      )}
      {s.busy ? (
        <Button size="xs" variant="subtle" onClick={p.stop} data-testid="search-stop">
          Stop
        </Button>
      ) : (
        !p.local && (
          <Button size="xs" variant="subtle" onClick={p.searchAgain} data-testid="search-again">
            Search again
          </Button>
        )
      )}
      <SavedMenu loadLibrary={p.loadLibrary} runSaved={p.runSaved} saveSearch={p.saveSearch} manageSaved={p.manageSaved} />
    </div>
  );
}
