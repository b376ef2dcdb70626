// The jump list: "Jump to a frequent folder". Typed fragments find visited folders, grouped by the
// computer or server that holds them; Enter opens the active row in the active tab. Mount <JumpHost/>
// once; openJump(near, go) opens it.
import { Alert, Button, Group, Modal, Text, TextInput, UnstyledButton } from "@mantine/core";
import { IconFolder, IconServer, IconX } from "@tabler/icons-react";
import { useEffect, useMemo, useRef, useState } from "react";

import { jumpClear, jumpQuery, jumpRemove } from "../ipc/commands.gen";
import {
  displayPath,
  fadeDelay,
  groupResults,
  nextScope,
  rowParts,
  scopes,
  shownGroups,
  suggestedScope,
  type JumpResult,
  type Part,
} from "./jumpModel";
import { dialogSlot } from "./slot";
import "./analysis.css";

interface Request {
  id: number;
  near: string | null;
  go: (path: string) => void;
}

const slot = dialogSlot<Omit<Request, "id">>();
const close = () => slot.close();

export function openJump(near: string | null, go: (path: string) => void): void {
  slot.open({ near, go });
}

export function JumpHost() {
  const request = slot.use();
  if (!request) return null;
  return <JumpDialog key={request.id} request={request} />;
}

const DEBOUNCE_MS = 120;
const PAGE = 8;

function Marked({ parts }: { parts: Part[] }) {
  return <>{parts.map((p, i) => (p.marked ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}</>;
}

function errorText(e: unknown): string {
  if (e && typeof e === "object" && "message" in e) return String((e as { message: unknown }).message);
  return String(e);
}

function JumpDialog({ request }: { request: Request }) {
  const [query, setQuery] = useState("");
  const [debounced, setDebounced] = useState("");
  const [results, setResults] = useState<JumpResult[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [scope, setScope] = useState("all");
  const [active, setActive] = useState(0);
  const [reload, setReload] = useState(0);
  const [confirming, setConfirming] = useState(false);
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

  let index = -1;
  return (
    <Modal
      opened
      onClose={close}
      title="Jump to a frequent folder"
      size={720}
      yOffset="12vh"
      withCloseButton={false}
      zIndex={1200}
      data-testid="jump-dialog"
    >
      <Group gap="xs" wrap="nowrap">
        <TextInput
          style={{ flex: 1 }}
          placeholder="Jump to a folder…"
          aria-label="Folder keywords"
          data-autofocus
          spellCheck={false}
          autoComplete="off"
          value={query}
          onChange={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={onKeyDown}
          data-testid="jump-input"
        />
        <Button variant="default" size="xs" aria-label="Close" onClick={close}>
          Esc
        </Button>
      </Group>
      {query.trim() && (
        <Group
          gap={4}
          mt="xs"
          wrap="nowrap"
          className="jump-scopes"
          role="radiogroup"
          aria-label="Folder location"
          ref={scopeBar}
        >
          {scopes(groups).map((s) => {
            const count = s === "all" ? (results ?? []).length : (groups.find((g) => g.key === s)?.results.length ?? 0);
            const label = s === "all" ? "All" : (groups.find((g) => g.key === s)?.label ?? s);
            return (
              <Button
                key={s}
                size="compact-xs"
                role="radio"
                aria-checked={scope === s}
                variant={scope === s ? "filled" : "default"}
                onClick={() => setScope(s)}
              >
                {`${label} ${results ? count : "…"}`}
              </Button>
            );
          })}
          <Text size="xs" c="dimmed">
            Tab to switch
          </Text>
        </Group>
      )}
      {error && (
        <Alert color="red" mt="xs">
          {error}
        </Alert>
      )}
      <div role="listbox" aria-label="Folders" className="jump-list" ref={list} data-testid="jump-rows">
        {shownList.map((g) => (
          <div key={g.key}>
            <Text size="xs" c="dimmed" className={scope === "all" ? undefined : "jump-hidden-heading"}>
              {`${query.trim() ? "" : "Frequent · "}${g.label} ${g.results.length}`}
            </Text>
            {g.results.map((r) => {
              index += 1;
              const i = index;
              const parts = rowParts(r);
              const shownPath = displayPath(r.path);
              return (
                <UnstyledButton
                  key={r.path}
                  role="option"
                  aria-selected={i === at}
                  aria-label={shownPath}
                  title={shownPath}
                  data-index={i}
                  className={`jump-row${i === at ? " jump-row--active" : ""}`}
                  style={{ animationDelay: `${fadeDelay(i)}ms` }}
                  onMouseEnter={() => setActive(i)}
                  onClick={() => jump(r.path)}
                >
                  {g.key === "local" ? <IconFolder size={16} /> : <IconServer size={16} />}
                  <span className="jump-row__path">
                    <Marked parts={parts.server} />
                    <Marked parts={parts.parent} />
                    <strong>
                      <Marked parts={parts.name} />
                    </strong>
                  </span>
                  <span
                    role="button"
                    tabIndex={-1}
                    className="jump-row__forget"
                    title="Forget this folder (Shift+Delete)"
                    aria-label={`Forget ${shownPath}`}
                    onClick={(e) => {
                      e.stopPropagation();
                      forget(r.path);
                    }}
                  >
                    <IconX size={14} />
                  </span>
                </UnstyledButton>
              );
            })}
          </div>
        ))}
        {results && rows.length === 0 && (
          <div className="jump-empty">
            {!query.trim() ? (
              <>
                <Text size="sm">No folders yet</Text>
                <Text size="xs" c="dimmed">
                  Folders you open, on this computer or over SSH, collect here. The more you visit one, the higher it ranks.
                </Text>
              </>
            ) : (
              <>
                <Text size="sm">
                  {scope === "all"
                    ? "No folders match"
                    : scope === "local"
                      ? "No local folders match"
                      : `No folders on ${groups.find((g) => g.key === scope)?.label ?? scope} match`}
                </Text>
                {suggestion && suggestionCount > 0 ? (
                  <Button size="compact-sm" variant="light" onClick={() => setScope(suggestion)}>
                    {suggestion === "all"
                      ? `Show ${suggestionCount} ${suggestionCount === 1 ? "match" : "matches"} elsewhere`
                      : suggestion === "local"
                        ? `Show ${suggestionCount} local ${suggestionCount === 1 ? "match" : "matches"}`
                        : `Show ${suggestionCount} ${suggestionCount === 1 ? "match" : "matches"} on ${groups.find((g) => g.key === suggestion)?.label ?? suggestion}`}
                  </Button>
                ) : (
                  <Text size="xs" c="dimmed">
                    Try fewer keywords. Small typos are OK.
                  </Text>
                )}
              </>
            )}
          </div>
        )}
      </div>
      <Group justify="space-between" mt="xs">
        <Text size="xs" c="dimmed">
          ↑ ↓ navigate · ↵ open · ⇧ Del forget
        </Text>
        {confirming ? (
          <Group gap="xs">
            <Text size="xs">Forget every folder?</Text>
            <Button size="compact-xs" variant="default" onClick={() => setConfirming(false)}>
              Cancel
            </Button>
            <Button
              size="compact-xs"
              color="red"
              onClick={() => {
                setConfirming(false);
                jumpClear()
                  .then(() => setReload((r) => r + 1))
                  .catch((e) => setError(errorText(e)));
              }}
            >
              Forget all
            </Button>
          </Group>
        ) : (
          <Button
            size="compact-xs"
            variant="subtle"
            disabled={(results ?? []).length === 0 && !query.trim()}
            onClick={() => setConfirming(true)}
          >
            Clear history…
          </Button>
        )}
      </Group>
    </Modal>
  );
}
