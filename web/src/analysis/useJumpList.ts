// What the jump list keeps: the typed fragments (asked of the core once typing pauses), the folders
// found, the chosen scope and the active row, and the keys of the field that move between them.
import { useEffect, useMemo, useRef, useState } from "react";

import { jumpClear, jumpQuery, jumpRemove } from "../ipc/commands.gen";
import { groupResults, nextScope, scopes, shownGroups, suggestedScope, type JumpResult } from "./jumpModel";

export interface JumpRequest {
  id: number;
  near: string | null;
  go: (path: string) => void;
}

const DEBOUNCE_MS = 120;
const PAGE = 8;

function errorText(e: unknown): string {
  if (e && typeof e === "object" && "message" in e) return String((e as { message: unknown }).message);
  return String(e);
}

export function useJumpList(request: JumpRequest, close: () => void) {
  const [query, setQuery] = useState("");
  const [debounced, setDebounced] = useState("");
  const [results, setResults] = useState<JumpResult[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [scope, setScope] = useState("all");
  const [active, setActive] = useState(0);
  const [reload, setReload] = useState(0);
  const asked = useRef(0);
  const list = useRef<HTMLDivElement>(null);
  const scopeBar = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const t = setTimeout(() => setDebounced(query), DEBOUNCE_MS);
    return () => clearTimeout(t);
  }, [query]);
  useEffect(() => {
    if (!query.trim()) setScope("all");
  }, [query]);
  useEffect(() => {
    asked.current += 1;
    const mine = asked.current;
    jumpQuery({ query: debounced, near: request.near })
      .then((answer) => {
        if (mine !== asked.current) return;
        setResults(answer);
        setError(null);
      })
      .catch((e) => {
        if (mine === asked.current) setError(errorText(e));
      });
  }, [debounced, reload, request.near]);
  useEffect(() => setActive(0), [debounced, scope]);

  const groups = useMemo(() => groupResults(results ?? [], request.near, scope), [results, request.near, scope]);
  const shownList = shownGroups(groups, scope);
  const rows = shownList.flatMap((g) => g.results);
  const at = Math.min(active, Math.max(0, rows.length - 1));
  const suggestion = suggestedScope(groups, scope);
  const suggestionCount = suggestion === null ? 0 : shownGroups(groups, suggestion).reduce((n, g) => n + g.results.length, 0);

  useEffect(() => {
    list.current?.querySelector(`[data-index="${at}"]`)?.scrollIntoView({ block: "nearest" });
  }, [at]);
  // The chosen scope stays in view when the bar is wider than the dialog.
  const hasQuery = query.trim() !== "";
  useEffect(() => {
    scopeBar.current?.querySelector('[aria-checked="true"]')?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [scope, hasQuery, results]);

  const jump = (path: string) => {
    close();
    request.go(path);
  };
  const forget = (path: string) => {
    jumpRemove({ path })
      .then(() => setReload((r) => r + 1))
      .catch((e) => setError(errorText(e)));
  };
  const forgetAll = () => {
    jumpClear()
      .then(() => setReload((r) => r + 1))
      .catch((e) => setError(errorText(e)));
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.nativeEvent.isComposing) return;
    const scopeList = scopes(groups);
    const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
    if (query.trim() && e.key === "Tab" && plain) {
      e.preventDefault();
      setScope(nextScope(scopeList, scope, e.shiftKey ? -1 : 1));
    } else if (query.trim() && e.altKey && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
      e.preventDefault();
      setScope(nextScope(scopeList, scope, e.key === "ArrowRight" ? 1 : -1));
    } else if (e.key === "ArrowDown" || (e.ctrlKey && (e.key === "n" || e.key === "j"))) {
      e.preventDefault();
      setActive(Math.min(rows.length - 1, at + 1));
    } else if (e.key === "ArrowUp" || (e.ctrlKey && (e.key === "p" || e.key === "k"))) {
      e.preventDefault();
      setActive(Math.max(0, at - 1));
    } else if (e.key === "PageDown") {
      e.preventDefault();
      setActive(Math.min(rows.length - 1, at + PAGE));
    } else if (e.key === "PageUp") {
      e.preventDefault();
      setActive(Math.max(0, at - PAGE));
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (rows[at]) jump(rows[at].path);
      else if (results && suggestion && suggestionCount > 0) setScope(suggestion);
    } else if (e.key === "Delete" && e.shiftKey) {
      e.preventDefault();
      if (rows[at]) forget(rows[at].path);
    }
  };

  return {
    query,
    setQuery,
    results,
    error,
    scope,
    setScope,
    setActive,
    groups,
    shownList,
    rows,
    at,
    suggestion,
    suggestionCount,
    list,
    scopeBar,
    jump,
    forget,
    forgetAll,
    onKeyDown,
  };
}

export type JumpList = ReturnType<typeof useJumpList>;
