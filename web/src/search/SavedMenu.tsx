// The saved-searches menu of the search bar: save this search, run a saved one, manage them.
import { Button } from "@mantine/core";
import { useState } from "react";

import type { Session } from "./index";
import type { SearchViewProps } from "./SearchView";

export function SavedMenu(p: Pick<SearchViewProps, "loadLibrary" | "runSaved" | "saveSearch" | "manageSaved">) {
  const [open, setOpen] = useState(false);
  const [items, setItems] = useState<Record<string, Session["options"]> | null | "error">(null);
  const toggle = () => {
    if (open) return setOpen(false);
    setOpen(true);
    setItems(null);
    p.loadLibrary().then(setItems, () => setItems("error"));
  };
  return (
    <div className="search-saved">
      <Button size="xs" variant="subtle" onClick={toggle} data-testid="saved-searches" aria-expanded={open}>
        Saved searches
      </Button>
      {open && (
        <div className="search-saved__menu" role="menu" style={{ width: 240 }}>
          <button role="menuitem" data-testid="save-search" onClick={() => (setOpen(false), p.saveSearch())}>
            Save this search…
          </button>
          <hr />
          <div className="search-saved__label">Saved searches</div>
          {items === null && <button disabled>Loading searches…</button>}
          {items === "error" && <button disabled>Could not load saved searches</button>}
          {items && items !== "error" && Object.keys(items).length === 0 && <button disabled>None yet</button>}
          {items &&
            items !== "error" &&
            Object.entries(items).map(([name, q]) => (
              <button key={name} role="menuitem" data-testid="saved-search" onClick={() => (setOpen(false), p.runSaved(name, q))}>
                {q.content ? "⌕ " : ""}
                {name}
              </button>
            ))}
          <hr />
          <button role="menuitem" data-testid="manage-saved" onClick={() => (setOpen(false), p.manageSaved())}>
            Manage Saved Searches…
          </button>
        </div>
      )}
    </div>
  );
}

// The tag fields of the filters: values are committed as typed pieces are split off.
