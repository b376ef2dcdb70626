// The filters popover's fields: the size and date choices with the custom range, the advanced part, and
// the tag and choice fields they are made of.
import { Button, TagsInput, TextInput } from "@mantine/core";
import { useEffect, useState } from "react";

import { displayPath } from "../ipc/paths";
import { localLocation } from "../ipc/location";
import {
  DATE_CLASSES,
  dateClassStart,
  dayEnd,
  dayOf,
  dayStart,
  parseNames,
  SIZE_CLASSES,
  sizeClassOf,
  type ChosenDate,
  type Query,
} from "./index";

export function TagField(p: {
  label: string;
  placeholder?: string;
  value: readonly string[];
  split: string[];
  parse(values: readonly string[]): string[];
  onChange(values: string[]): void;
  testid: string;
}) {
  return (
    <TagsInput
      size="xs"
      label={p.label}
      placeholder={p.value.length === 0 ? p.placeholder : undefined}
      value={[...p.value]}
      splitChars={p.split}
      acceptValueOnBlur
      onChange={(values) => p.onChange(p.parse(values))}
      data-testid={p.testid}
    />
  );
}

// One choice of the filters, as a labelled list of values and their labels.
export function Choice(p: {
  label: string;
  value: string;
  choices: readonly [string, string][];
  onChange(value: string): void;
  testid: string;
}) {
  return (
    <label>
      {p.label}{" "}
      <select value={p.value} onChange={(e) => p.onChange(e.currentTarget.value)} data-testid={p.testid}>
        {p.choices.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
    </label>
  );
}

// Where a typed "Start from" folder points: a path of this computer, or a location as it is.
function rootOf(typed: string): string | null {
  const t = typed.trim();
  if (t === "") return null;
  return t.startsWith("/") ? localLocation(t) : t;
}

// The typed "Start from" folder, committed to the query when it points elsewhere.
export function useRootField(q: Query, setOptions: (change: Partial<Query>) => void) {
  // A local folder is typed and shown as its path; the location is made from it again.
  const [root, setRoot] = useState(displayPath(q.root ?? ""));
  useEffect(() => setRoot(displayPath(q.root ?? "")), [q.root]);
  const commitRoot = () => {
    const next = rootOf(root);
    if (next !== q.root) setOptions({ root: next });
  };
  return { root, setRoot, commitRoot };
}

interface DateProps {
  q: Query;
  chosen: ChosenDate | null;
  setChosen(c: ChosenDate | null): void;
  setOptions(change: Partial<Query>): void;
}

// The size and modified-date choices, and the custom range while it is chosen.
export function SizeDateFields(p: DateProps) {
  const { q } = p;
  const size = sizeClassOf(q);
  const dateValue =
    p.chosen && q.before === null && q.after === p.chosen.after
      ? p.chosen.value
      : q.after !== null || q.before !== null
        ? "custom"
        : "any";
  const [custom, setCustom] = useState(dateValue === "custom");
  // A custom range; "from" cannot be after "until".
  const setRange = (after: number | null, before: number | null) => {
    if (after !== null && before !== null && after > before) return;
    p.setChosen(null);
    p.setOptions({ after, before });
  };
  const chooseDate = (value: string) => {
    if (value === "custom") return setCustom(true);
    setCustom(false);
    if (value === "any") {
      p.setChosen(null);
      return p.setOptions({ after: null, before: null });
    }
    const after = dateClassStart(value, new Date());
    p.setChosen({ value, after });
    p.setOptions({ after, before: null });
  };
  return (
    <>
      <div className="search-filters__pair">
        <label>
          Size{" "}
          <select
            value={size}
            onChange={(e) => {
              const c = SIZE_CLASSES.find((k) => k.value === e.currentTarget.value);
              if (c) p.setOptions({ min_size: c.min, max_size: c.max });
            }}
            data-testid="filter-size"
          >
            {SIZE_CLASSES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
            {size === "custom" && <option value="custom">Custom</option>}
          </select>
        </label>
        <label>
          Modified{" "}
          <select
            value={custom ? "custom" : dateValue}
            onChange={(e) => chooseDate(e.currentTarget.value)}
            data-testid="filter-modified"
          >
            <option value="any">Any time</option>
            {DATE_CLASSES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
            <option value="custom">Custom range…</option>
          </select>
        </label>
      </div>
      {(custom || dateValue === "custom") && (
        <div className="search-filters__pair">
          <label>
            Modified from{" "}
            <input
              type="date"
              value={dayOf(q.after)}
              max={q.before !== null ? dayOf(q.before) : undefined}
              onChange={(e) => setRange(dayStart(e.currentTarget.value), q.before)}
              data-testid="filter-from"
            />
          </label>
          <label>
            Modified until{" "}
            <input
              type="date"
              value={dayOf(q.before)}
              min={q.after !== null ? dayOf(q.after) : undefined}
              onChange={(e) => setRange(q.after, dayEnd(e.currentTarget.value))}
              data-testid="filter-until"
            />
          </label>
        </div>
      )}
    </>
  );
}

// The advanced filters: folders to skip, where to start from and the engine.
export function AdvancedFields(p: {
  q: Query;
  rootField: ReturnType<typeof useRootField>;
  setOptions(change: Partial<Query>): void;
  buildIndex(): void;
}) {
  const { q } = p;
  const { root, setRoot, commitRoot } = p.rootField;
  return (
    <details className="search-filters__advanced">
      <summary>Advanced</summary>
      <TagField
        label="Skip folders named"
        value={q.ignore}
        split={[","]}
        parse={parseNames}
        onChange={(ignore) => p.setOptions({ ignore })}
        testid="filter-ignore"
      />
      <TextInput
        size="xs"
        label="Start from"
        placeholder="This folder"
        value={root}
        onChange={(e) => setRoot(e.currentTarget.value)}
        onBlur={commitRoot}
        onKeyDown={(e) => e.key === "Enter" && commitRoot()}
        data-testid="filter-root"
      />
      <label>
        Engine{" "}
        <select value={q.engine} onChange={(e) => p.setOptions({ engine: e.currentTarget.value })} data-testid="filter-engine">
          <option value="scan">Live scan</option>
          <option value="index">Snapshot index</option>
        </select>{" "}
        <Button size="xs" variant="subtle" onClick={p.buildIndex} data-testid="build-index">
          Build index
        </Button>
      </label>
    </details>
  );
}
