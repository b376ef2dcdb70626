// The search bar's filters: the popover with every filter of the query, and the chips of the active ones.
import { Button, FocusTrap, Switch, TagsInput, TextInput } from "@mantine/core";
import { IconX } from "@tabler/icons-react";
import { useEffect, useState } from "react";

import { displayPath } from "../ipc/paths";
import { localLocation } from "../ipc/location";
import {
  clearChips,
  DATE_CLASSES,
  dateClassStart,
  dayEnd,
  dayOf,
  dayStart,
  parseExtensions,
  parseNames,
  SIZE_CLASSES,
  sizeClassOf,
  type Chip,
  type ChosenDate,
  type Query,
} from "./index";

function TagField(p: {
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

const KINDS: [string, string][] = [
  ["all", "Anything"],
  ["files", "Files"],
  ["folders", "Folders"],
];
const MODES: [string, string][] = [
  ["contains", "Contains"],
  ["glob", "Wildcards"],
  ["regex", "Regex"],
];

// One choice of the filters, as a labelled list of values and their labels.
function Choice(p: {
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

export function FiltersPanel(p: {
  q: Query;
  contents: boolean;
  local: boolean;
  chips: readonly Chip[];
  chosen: ChosenDate | null;
  setChosen(c: ChosenDate | null): void;
  setOptions(change: Partial<Query>): void;
  buildIndex(): void;
  onClose(): void;
}) {
  const { q } = p;
  const size = sizeClassOf(q);
  const dateValue =
    p.chosen && q.before === null && q.after === p.chosen.after
      ? p.chosen.value
      : q.after !== null || q.before !== null
        ? "custom"
        : "any";
  const [custom, setCustom] = useState(dateValue === "custom");
  // A local folder is typed and shown as its path; the location is made from it again.
  const [root, setRoot] = useState(displayPath(q.root ?? ""));
  useEffect(() => setRoot(displayPath(q.root ?? "")), [q.root]);
  const commitRoot = () => {
    const next = rootOf(root);
    if (next !== q.root) p.setOptions({ root: next });
  };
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
    <FocusTrap active>
      <div
        className="search-filters"
        role="dialog"
        aria-label="Filters"
        style={{ width: 340 }}
        data-testid="search-filters-panel"
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.stopPropagation();
          p.onClose();
        }}
      >
        {p.contents && (
          <TextInput
            size="xs"
            label="File name"
            placeholder="Any file — e.g. *.md with Wildcards"
            value={q.text}
            onChange={(e) => p.setOptions({ text: e.currentTarget.value })}
            data-testid="filter-name"
          />
        )}
        <Choice label="Kind" value={q.kind} choices={KINDS} onChange={(kind) => p.setOptions({ kind })} testid="filter-kind" />
        <TagField
          label="Extensions"
          placeholder="pdf, jpg, md…"
          value={q.extensions}
          split={[",", " "]}
          parse={parseExtensions}
          onChange={(extensions) => p.setOptions({ extensions })}
          testid="filter-extensions"
        />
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
        <Choice
          label="Name matching"
          value={q.mode}
          choices={MODES}
          onChange={(mode) => p.setOptions({ mode })}
          testid="filter-mode"
        />
        <Switch
          size="xs"
          label="Match case and accents"
          checked={q.case_sensitive}
          onChange={(e) => p.setOptions({ case_sensitive: e.currentTarget.checked })}
        />
        <Switch
          size="xs"
          label="Include hidden files"
          checked={q.hidden}
          onChange={(e) => p.setOptions({ hidden: e.currentTarget.checked })}
          data-testid="filter-hidden"
        />
        {!p.local && (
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
              <select
                value={q.engine}
                onChange={(e) => p.setOptions({ engine: e.currentTarget.value })}
                data-testid="filter-engine"
              >
                <option value="scan">Live scan</option>
                <option value="index">Snapshot index</option>
              </select>{" "}
              <Button size="xs" variant="subtle" onClick={p.buildIndex} data-testid="build-index">
                Build index
              </Button>
            </label>
          </details>
        )}
        <div className="search-filters__buttons">
          <Button
            size="xs"
            variant="subtle"
            disabled={p.chips.length === 0}
            onClick={() => (p.setChosen(null), p.setOptions(clearChips(p.chips)))}
            data-testid="filter-reset"
          >
            Reset
          </Button>
          <Button size="xs" onClick={p.onClose} data-testid="filter-done">
            Done
          </Button>
        </div>
      </div>
    </FocusTrap>
  );
}

export function Chips(p: { chips: readonly Chip[]; remove(change: Partial<Query>): void }) {
  if (p.chips.length === 0) return null;
  return (
    <div className="search-chips" role="group" aria-label="Active filters" data-testid="search-chips">
      {p.chips.map((c) => (
        <span key={c.label} className="search-chip" data-testid="search-chip">
          {c.label}
          <button aria-label={`Remove filter ${c.label}`} onClick={() => p.remove(c.change)}>
            <IconX size={12} aria-hidden />
          </button>
        </span>
      ))}
      {p.chips.length > 1 && (
        <Button size="compact-xs" variant="subtle" onClick={() => p.remove(clearChips(p.chips))} data-testid="chips-clear">
          Clear all
        </Button>
      )}
    </div>
  );
}
