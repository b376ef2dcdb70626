// The location entry: a field for typing a location, with folder suggestions from the core's completion
// and the core's resolver for what was typed. The model (entry.ts) holds the logic.
import { Loader } from "@mantine/core";
import { IconFolder } from "@tabler/icons-react";
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";

import * as core from "../ipc/commands.gen";
import { displayPath } from "../ipc/paths";
import { matchesShortcut, type Bindings } from "../prefs";
import { LocationEntryModel, visibleOptions, type EntryState } from "./entry";

export interface LocationEntryProps {
  // The tab's location: the base of completion and resolution, and the first text (its display path).
  location: string;
  showHidden: boolean;
  bindings: Bindings;
  idPrefix: string;
  // The location to open (editing has ended), or null when editing ends without one (Escape, blur).
  onDone(location: string | null, how: "cancel" | "blur" | "open"): void;
}

export function LocationEntry(p: LocationEntryProps) {
  const inputRef = useRef<HTMLInputElement>(null);
  const [state, setState] = useState<EntryState | null>(null);
  const modelRef = useRef<LocationEntryModel | null>(null);
  const base = useRef(p.location);
  base.current = p.location;
  const hidden = useRef(p.showHidden);
  hidden.current = p.showHidden;
  const done = useRef(false);

  if (modelRef.current === null) {
    modelRef.current = new LocationEntryModel(displayPath(p.location), {
      complete: (query) =>
        core
          .completePath({ basePath: base.current, query, showHidden: hidden.current })
          .then((list) => (Array.isArray(list) ? list : [])),
      resolve: (input) => core.resolveLocation({ basePath: base.current, input }),
      changed: (s) => setState(s),
    });
  }
  const model = modelRef.current;
  const s = state ?? model.state;
  const options = visibleOptions(s);
  const listId = `${p.idPrefix}-location-options`;

  useEffect(() => {
    inputRef.current?.select();
    return () => model.dispose();
  }, [model]);

  const finish = (location: string | null, how: "cancel" | "blur" | "open") => {
    if (done.current) return;
    done.current = true;
    model.dispose();
    p.onDone(location, how);
  };

  const choose = (index: number) => {
    const location = model.chosen(index);
    if (location !== null) finish(location, "open");
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (p.bindings.location?.some((sc) => matchesShortcut(sc, e))) {
      e.preventDefault();
      e.currentTarget.select();
      return;
    }
    switch (e.key) {
      case "Escape":
        e.preventDefault();
        e.stopPropagation();
        finish(null, "cancel");
        return;
      case "Tab":
        if (!e.shiftKey && model.completeWithTab()) e.preventDefault();
        return;
      case "ArrowDown":
      case "ArrowUp":
        if (options.length > 0) {
          e.preventDefault();
          model.move(e.key === "ArrowDown" ? 1 : -1);
        }
        return;
      case "Enter":
        if (s.highlighted >= 0 && options.length > 0) {
          e.preventDefault();
          choose(s.highlighted);
        }
        return;
      default:
        return;
    }
  };

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    const location = await model.submit();
    if (location !== null) finish(location, "open");
  };

  // A refusal of the typed text is shown in the suggestions' place, where it is seen.
  const expanded = options.length > 0 && s.error === null;
  return (
    <form className="location-entry" onSubmit={onSubmit} data-testid="location-form">
      <div className="location-entry__field">
        <input
          ref={inputRef}
          name="location"
          aria-label="Location"
          role="combobox"
          aria-expanded={expanded}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={expanded && s.highlighted >= 0 ? `${listId}-${s.highlighted}` : undefined}
          aria-invalid={s.error !== null || undefined}
          aria-describedby={s.error !== null ? `${listId}-error` : undefined}
          className={`location-entry__input${s.error !== null ? " location-entry__input--error" : ""}`}
          data-testid="path-input"
          autoFocus
          spellCheck={false}
          autoCorrect="off"
          autoCapitalize="off"
          autoComplete="off"
          value={s.text}
          onChange={(e) => model.setText(e.currentTarget.value)}
          onKeyDown={onKeyDown}
          onBlur={() => finish(null, "blur")}
        />
        {model.busy && <Loader size={14} className="location-entry__spinner" data-testid="path-busy" />}
      </div>
      {s.error !== null && (
        <div id={`${listId}-error`} className="location-entry__error" role="alert" data-testid="path-error">
          {s.error}
        </div>
      )}
      {expanded && (
        <div className="location-entry__popup" data-testid="path-suggestions">
          <div id={listId} role="listbox" aria-label="Folder suggestions" className="location-entry__list">
            {options.map((o, i) => (
              <div
                key={`${o.path}\u0000${i}`}
                id={`${listId}-${i}`}
                role="option"
                aria-selected={i === s.highlighted}
                className={`location-entry__option${i === s.highlighted ? " location-entry__option--active" : ""}`}
                data-testid="path-suggestion"
                data-path={o.path}
                onMouseDown={(e) => e.preventDefault()}
                onMouseEnter={() => model.highlight(i)}
                onClick={() => choose(i)}
              >
                <IconFolder size={15} stroke={1.75} className="location-entry__icon" />
                <span className="truncate">{o.value}</span>
              </div>
            ))}
          </div>
          <div className="location-entry__footer">↑↓ to choose · Tab to complete · Enter to open</div>
        </div>
      )}
    </form>
  );
}
