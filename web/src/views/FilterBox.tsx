// The box of the typed filter above the file view: the text (edited here or by typing in the view), the
// count of matches and the button that clears it. Enter and the plain vertical moves go to the view.
import type { RefObject } from "react";
import { IconFilter, IconX } from "@tabler/icons-react";

export function FilterBox({
  filter,
  count,
  unfiltered,
  onFilter,
  scroller,
}: {
  filter: string;
  // The entries that pass the filter, and those before it.
  count: number;
  unfiltered: number | undefined;
  onFilter(text: string): void;
  scroller: RefObject<HTMLDivElement | null>;
}) {
  return (
    <div className="filter-box" role="search" aria-label="Filter" data-testid="filter-box">
      <IconFilter size={14} />
      <input
        className="filter-box__input"
        aria-label="Filter filenames"
        size={Math.min(24, Math.max(4, [...filter].length))}
        value={filter}
        data-testid="filter-input"
        onChange={(e) => {
          onFilter(e.target.value);
          if (e.target.value === "") scroller.current?.focus({ preventScroll: true });
        }}
        onKeyDown={(e) => {
          const plain = !(e.ctrlKey || e.metaKey || e.altKey || e.shiftKey);
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onFilter("");
            scroller.current?.focus({ preventScroll: true });
          } else if (e.key === "Enter" || (plain && ["ArrowDown", "ArrowUp", "PageDown", "PageUp"].includes(e.key))) {
            e.preventDefault();
            scroller.current?.focus({ preventScroll: true });
            scroller.current?.dispatchEvent(
              new KeyboardEvent("keydown", { key: e.key, code: e.code, bubbles: true, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey }),
            );
          }
        }}
      />
      <span className="filter-box__count" aria-live="polite" data-testid="filter-count">
        {count === 0 ? "No matches" : `${count.toLocaleString()} of ${(unfiltered ?? count).toLocaleString()}`}
      </span>
      <button
        type="button"
        className="filter-box__clear bare"
        aria-label="Clear filter"
        title="Clear filter (Esc)"
        onClick={() => onFilter("")}
      >
        <IconX size={14} />
      </button>
    </div>
  );
}
