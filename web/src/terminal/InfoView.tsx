// The bottom panel's Info view: facts about the entries in view (several, one, or else the tab's
// folder), fetched with `properties` once the selection settles; folder totals are measured on request.
import { Button } from "@mantine/core";
import { IconStack2 } from "@tabler/icons-react";
import { useEffect, useState } from "react";

import { MeasuredSize, useMeasure } from "../archives";
import { EntryIcon, KindGlyph } from "../files/icons";
import type { ShownEntry } from "../files/visible";
import * as core from "../ipc/commands.gen";
import { displayPath } from "../ipc/location";
import type { PaneId, TabState } from "../state/types";
import type { Properties } from "../ipc/commands.gen";
import { entryKey, factRows, factsKey, FACTS_AFTER_MS, identity, type FactRow } from "./info";

interface InfoViewProps {
  side: PaneId;
  tab: TabState;
  entries: readonly ShownEntry[];
  // Opens the properties dialog for entry keys, with the tooltip of its button.
  openProperties: (names: string[]) => void;
  propertiesTitle: string;
}

// The facts of the entries in view: null while they are fetched or when the fetch failed.
function useFacts(side: PaneId, tab: TabState, entries: readonly ShownEntry[]): { facts: Properties | null; pending: boolean } {
  const key = factsKey(side, tab.id, tab.current_path, entries);
  const [got, setGot] = useState<{ key: string; facts: Properties | null } | null>(null);
  useEffect(() => {
    let live = true;
    const names = entries.map(entryKey);
    const timer = window.setTimeout(() => {
      core.properties({ paneId: side, tabId: tab.id, fileNames: names }).then(
        (facts) => live && setGot({ key, facts }),
        () => live && setGot({ key, facts: null }),
      );
    }, FACTS_AFTER_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
    // The key holds everything the fetch depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  const current = got?.key === key ? got : null;
  return { facts: current?.facts ?? null, pending: current === null };
}

export function InfoView({ side, tab, entries, openProperties, propertiesTitle }: InfoViewProps) {
  const { facts, pending } = useFacts(side, tab, entries);
  const names = entries.map(entryKey);
  const measured = useMeasure(
    JSON.stringify([side, tab.id, tab.current_path, names]),
    null,
    (opId) => core.measure({ paneId: side, tabId: tab.id, fileNames: names, opId }),
    "measure",
  );
  const who = identity(entries, facts, tab.current_path);
  const rows = factRows(entries, facts, pending, displayPath);
  return (
    <div className="info-view">
      <div className="info-view__identity">
        <span className="info-view__glyph" aria-hidden>
          {who.glyph === "stack" ? (
            <IconStack2 size={34} stroke={1.6} />
          ) : who.glyph === "entry" ? (
            <EntryIcon entry={entries[0]} size={34} />
          ) : (
            <KindGlyph icon="folder" size={34} color="var(--folder-color)" />
          )}
        </span>
        <span className="info-view__names">
          <span className="info-view__name truncate" data-testid="info-name">
            {who.name}
          </span>
          <span className="info-view__kind" style={{ color: who.colour }} data-testid="info-kind">
            {who.kind}
          </span>
        </span>
        <Button
          size="compact-sm"
          variant="default"
          className="info-view__properties"
          title={propertiesTitle}
          onClick={() => openProperties(names)}
        >
          Properties
        </Button>
      </div>
      <dl className="info-view__facts" data-testid="info-facts">
        {rows.map((row) => (
          <div key={row.label} className={`info-view__fact${row.wide ? " info-view__fact--wide" : ""}`}>
            <dt>{row.label}</dt>
            <dd>
              <FactValueView row={row} m={measured} />
            </dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

function FactValueView({ row, m }: { row: FactRow; m: ReturnType<typeof useMeasure> }) {
  const v = row.value;
  switch (v.type) {
    case "total":
      return <MeasuredSize m={m} prominent />;
    case "owner":
      return (
        <>
          {v.owner}
          {v.group && <span className="info-view__dim"> · {v.group}</span>}
        </>
      );
    case "permissions":
      return (
        <span title={v.permissions.title} className="info-view__mode">
          {v.permissions.letters.map((l, i) => (
            <span key={i} className={l.set ? undefined : "info-view__dim"}>
              {l.letter}
            </span>
          ))}{" "}
          {v.permissions.octal}
        </span>
      );
    case "text":
      return (
        <span className="selectable" title={v.title ?? v.text}>
          {v.text}
        </span>
      );
  }
}
