// The find bar above a terminal: opened by the terminal's find requests, it searches the terminal's
// scrollback as the text is typed, with the match case and regular expression options and the count.
import { IconX } from "@tabler/icons-react";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";

import type { TerminalsStore } from "./store";
import { existingView } from "./views";

export function TerminalFindBar({ store, terminalId }: { store: TerminalsStore; terminalId: string }) {
  const findRequests = () => store.getSnapshot().views.get(terminalId)?.find ?? 0;
  const requests = useSyncExternalStore(store.subscribe, findRequests, findRequests);
  const [seen, setSeen] = useState(requests);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [caseSensitive, setCase] = useState(false);
  const [regex, setRegex] = useState(false);
  const [result, setResult] = useState<{ index: number; count: number } | null>(null);
  const [found, setFound] = useState(true);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (requests === seen) return;
    setSeen(requests);
    setOpen(true);
    requestAnimationFrame(() => {
      input.current?.focus();
      input.current?.select();
    });
  }, [requests, seen]);
  useEffect(() => {
    const view = existingView(terminalId);
    if (!open || !view) return;
    view.onFindResults((index, count) => setResult({ index, count }));
    return () => {
      view.onFindResults(null);
      view.clearFind();
    };
  }, [open, terminalId]);
  if (!open) return null;
  const search = (q: string, backward: boolean, incremental: boolean, opts = { caseSensitive, regex }) => {
    const view = existingView(terminalId);
    if (!view) return;
    if (q === "") {
      view.clearFind();
      setResult(null);
      setFound(true);
      return;
    }
    setFound(view.find(q, opts, backward, incremental));
  };
  const option = (next: { caseSensitive: boolean; regex: boolean }) => {
    existingView(terminalId)?.clearFind();
    setCase(next.caseSensitive);
    setRegex(next.regex);
    search(query, false, true, next);
  };
  const close = () => {
    setOpen(false);
    setQuery("");
    setResult(null);
    existingView(terminalId)?.focus();
  };
  const countText =
    query === ""
      ? null
      : !found || !result || result.count === 0
        ? "No results"
        : result.index < 0
          ? `${result.count}+ matches`
          : `${result.index + 1} of ${result.count}`;
  return (
    <div role="search" aria-label="Find in terminal" className="terminal-find">
      <input
        ref={input}
        placeholder="Find"
        aria-label="Find"
        value={query}
        onChange={(e) => {
          setQuery(e.currentTarget.value);
          search(e.currentTarget.value, false, true);
        }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") search(query, e.shiftKey, false);
          else if (e.key === "Escape") close();
        }}
      />
      {countText !== null && (
        <span role="status" className={`terminal-find__count${countText === "No results" ? " terminal-find__count--none" : ""}`}>
          {countText}
        </span>
      )}
      <button
        type="button"
        aria-label="Match case"
        aria-pressed={caseSensitive}
        title="Match case"
        onClick={() => option({ caseSensitive: !caseSensitive, regex })}
      >
        Aa
      </button>
      <button
        type="button"
        aria-label="Regular expression"
        aria-pressed={regex}
        title="Regular expression"
        onClick={() => option({ caseSensitive, regex: !regex })}
      >
        .*
      </button>
      <button
        type="button"
        aria-label="Previous match (Shift+Enter)"
        title="Previous match (Shift+Enter)"
        disabled={query === ""}
        onClick={() => search(query, true, false)}
      >
        ↑
      </button>
      <button
        type="button"
        aria-label="Next match (Enter)"
        title="Next match (Enter)"
        disabled={query === ""}
        onClick={() => search(query, false, false)}
      >
        ↓
      </button>
      <button type="button" aria-label="Close (Esc)" title="Close (Esc)" onClick={close}>
        <IconX size={12} />
      </button>
    </div>
  );
}
