// The parts of the jump list below its field: the bar of scopes (all, this computer, each server), the
// rows grouped by where their folders are, the words shown when nothing matches, and the footer with
// the keys and clearing the history.
import { Button, Group, Text, UnstyledButton } from "@mantine/core";
import { IconCornerDownLeft, IconDeviceDesktop, IconFolder, IconServer, IconStack2, IconX } from "@tabler/icons-react";
import { useState } from "react";

import { displayPath, fadeDelay, rowParts, scopes, type Part } from "./jumpModel";
import type { JumpList } from "./useJumpList";

function Marked({ parts }: { parts: Part[] }) {
  return <>{parts.map((p, i) => (p.marked ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}</>;
}

// The icon of a scope or a group: every place, this computer, or a server.
function ScopeIcon({ scope }: { scope: string }) {
  const Glyph = scope === "all" ? IconStack2 : scope === "local" ? IconDeviceDesktop : IconServer;
  return <Glyph size={14} stroke={1.75} aria-hidden />;
}

const matchCount = (n: number) => `${n.toLocaleString()} ${n === 1 ? "match" : "matches"}`;

// What is listed, for assistive technology: the number of rows while a query is typed.
export function JumpStatus({ j }: { j: JumpList }) {
  return (
    <div role="status" className="visually-hidden">
      {j.query.trim() ? matchCount(j.rows.length) : "Frequent folders"}
    </div>
  );
}

// The Enter glyph of what Enter does: open the active row, or show the scope offered.
const EnterGlyph = () => <IconCornerDownLeft className="jump-enter" size={14} aria-hidden />;

export function ScopeBar({ j }: { j: JumpList }) {
  const { groups, results, scope, setScope } = j;
  return (
    <Group gap={4} mt="xs" wrap="nowrap" className="jump-scopes" role="radiogroup" aria-label="Folder location" ref={j.scopeBar}>
      {scopes(groups).map((s) => {
        const count = s === "all" ? (results ?? []).length : (groups.find((g) => g.key === s)?.results.length ?? 0);
        const label = s === "all" ? "All" : (groups.find((g) => g.key === s)?.label ?? s);
        return (
          <Button
            key={s}
            size="compact-xs"
            role="radio"
            aria-checked={scope === s}
            data-empty={results && count === 0 ? true : undefined}
            variant={scope === s ? "filled" : "default"}
            leftSection={<ScopeIcon scope={s} />}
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
  );
}

export function JumpRows({ j }: { j: JumpList }) {
  const { query, scope, at } = j;
  let index = -1;
  return (
    <div role="listbox" aria-label="Folders" className="jump-list" ref={j.list} data-testid="jump-rows">
      {j.shownList.map((g) => (
        <div key={g.key}>
          <Text size="xs" c="dimmed" className={scope === "all" ? "jump-heading" : "jump-heading jump-hidden-heading"}>
            <ScopeIcon scope={g.key} />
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
                onMouseEnter={() => j.setActive(i)}
                onClick={() => j.jump(r.path)}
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
                    j.forget(r.path);
                  }}
                >
                  <IconX size={14} />
                </span>
                <EnterGlyph />
              </UnstyledButton>
            );
          })}
        </div>
      ))}
      {j.results && j.rows.length === 0 && <NoMatches j={j} />}
    </div>
  );
}

// In place of the rows when there are none: the first use, or no match in the scope (with the matches
// in another scope offered).
function NoMatches({ j }: { j: JumpList }) {
  const { query, scope, groups, suggestion, suggestionCount } = j;
  return (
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
            <Button size="compact-sm" variant="light" rightSection={<EnterGlyph />} onClick={() => j.setScope(suggestion)}>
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
  );
}

export function JumpFooter({ j }: { j: JumpList }) {
  const [confirming, setConfirming] = useState(false);
  return (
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
              j.forgetAll();
            }}
          >
            Forget all
          </Button>
        </Group>
      ) : (
        <Button
          size="compact-xs"
          variant="subtle"
          disabled={(j.results ?? []).length === 0 && !j.query.trim()}
          onClick={() => setConfirming(true)}
        >
          Clear history…
        </Button>
      )}
    </Group>
  );
}
