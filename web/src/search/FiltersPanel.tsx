// The search bar's filters: the popover with every filter of the query, and the chips of the active ones.
import { Button, FocusTrap, Switch, TextInput } from "@mantine/core";
import { IconX } from "@tabler/icons-react";

import { AdvancedFields, Choice, SizeDateFields, TagField, useRootField } from "./FilterFields";
import { clearChips, parseExtensions, type Chip, type ChosenDate, type Query } from "./index";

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
  const rootField = useRootField(q, p.setOptions);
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
        <SizeDateFields q={q} chosen={p.chosen} setChosen={p.setChosen} setOptions={p.setOptions} />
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
        {!p.local && <AdvancedFields q={q} rootField={rootField} setOptions={p.setOptions} buildIndex={p.buildIndex} />}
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
