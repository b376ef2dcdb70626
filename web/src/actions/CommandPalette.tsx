// The command palette: a search field over the window's commands, the matches with their shortcuts,
// and the keys to move through them and run one. The window gives the commands when it opens.
import { Modal, UnstyledButton } from "@mantine/core";
import { IconCornerDownLeft } from "@tabler/icons-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { highlightRuns, matchCommands, type PaletteCommand } from "./palette";
import type { PaletteTypeAhead } from "./paletteTypeAhead";
import { PALETTE_FRAME } from "../theme/paletteFrame";
import "./actions.css";

interface CommandPaletteProps {
  opened: boolean;
  // The commands, built anew on each render of the window.
  commands: () => PaletteCommand[];
  onClose(): void;
  // The keys typed since the palette was asked for, which its field starts with.
  typeAhead?: PaletteTypeAhead;
}

const PAGE = 8;

// The active row after a key, or null for a key the list does not take.
export function paletteMove(key: string, ctrl: boolean, active: number, count: number): number | null {
  const clamp = (i: number) => Math.max(0, Math.min(count - 1, i));
  if (key === "ArrowDown" || (ctrl && (key === "n" || key === "j"))) return clamp(active + 1);
  if (key === "ArrowUp" || (ctrl && (key === "p" || key === "k"))) return clamp(active - 1);
  if (key === "PageDown") return clamp(active + PAGE);
  if (key === "PageUp") return clamp(active - PAGE);
  return null;
}

export function CommandPalette({ opened, commands, onClose, typeAhead }: CommandPaletteProps) {
  return (
    <Modal
      opened={opened}
      onClose={onClose}
      // The window gives the focus back to its view as the palette closes, before a chosen command
      // runs; a return of the closing frame's own would come a moment later and take the focus from
      // whatever the command focused (a dialog's field).
      returnFocus={false}
      title="Command palette"
      {...PALETTE_FRAME}
      size={620}
      classNames={{ title: "visually-hidden", header: "palette__header", body: "palette__body" }}
      data-testid="command-palette"
    >
      {opened && <PaletteBody commands={commands} onClose={onClose} typeAhead={typeAhead} />}
    </Modal>
  );
}

function PaletteBody({ commands, onClose, typeAhead }: Omit<CommandPaletteProps, "opened">) {
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  // The field starts with what was typed since the palette was asked for, and takes the focus at once.
  useLayoutEffect(() => {
    const take = (text: string) => {
      setQuery(text);
      setActive(0);
    };
    const held = typeAhead?.follow(take) ?? "";
    if (held !== "") take(held);
    field.current?.focus();
  }, [typeAhead]);
  const all = commands();
  const shown = useMemo(() => matchCommands(query, all), [query, all]);
  const at = Math.min(active, Math.max(0, shown.length - 1));
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    list.current?.querySelector(`[data-index="${at}"]`)?.scrollIntoView({ block: "nearest" });
  }, [at]);

  const runCommand = (command: PaletteCommand | undefined) => {
    if (!command || !command.enabled) return;
    onClose();
    command.run();
  };

  return (
    <div className="palette">
      <div className="palette__search">
        <input
          ref={field}
          data-palette-field
          className="palette__input"
          placeholder="Search commands…"
          aria-label="Search commands"
          spellCheck={false}
          autoComplete="off"
          autoFocus
          data-autofocus
          value={query}
          data-testid="palette-input"
          onFocus={(e) => e.currentTarget.setSelectionRange(e.currentTarget.value.length, e.currentTarget.value.length)}
          onChange={(e) => {
            setQuery(e.target.value);
            setActive(0);
          }}
          onKeyDown={(e) => {
            if (e.nativeEvent.isComposing) return;
            if (e.key === "Enter") {
              e.preventDefault();
              runCommand(shown[at]);
              return;
            }
            const next = paletteMove(e.key, e.ctrlKey, at, shown.length);
            if (next !== null) {
              e.preventDefault();
              setActive(next);
            }
          }}
        />
        <UnstyledButton className="palette__esc" onClick={onClose} aria-label="Close">
          Esc
        </UnstyledButton>
      </div>
      <div className="palette__heading">
        {query.trim() === "" ? "Commands" : `${shown.length} ${shown.length === 1 ? "match" : "matches"}`}
      </div>
      <div className="palette__list" role="listbox" aria-label="Commands" ref={list} data-testid="palette-list">
        {shown.length === 0 && (
          <div className="palette__empty">
            <div>No matching command</div>
            <div className="palette__hint">Try another word, e.g. “tab”, “view” or “trash”.</div>
          </div>
        )}
        {shown.map((c, i) => {
          const Icon = c.icon;
          return (
            <div
              key={c.id}
              role="option"
              aria-selected={i === at}
              aria-disabled={!c.enabled || undefined}
              data-index={i}
              data-command={c.id}
              className={`palette__row${i === at ? " palette__row--active" : ""}${c.enabled ? "" : " palette__row--disabled"}`}
              onMouseEnter={() => setActive(i)}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => runCommand(c)}
            >
              <Icon size={16} stroke={1.75} aria-hidden />
              <span className="palette__label">
                {highlightRuns(c.label, query).map((r, k) =>
                  r.marked ? <mark key={k}>{r.text}</mark> : <span key={k}>{r.text}</span>,
                )}
              </span>
              {c.shortcut && <kbd className="palette__shortcut">{c.shortcut}</kbd>}
              {c.enabled && <IconCornerDownLeft className="palette__enter" size={14} aria-hidden />}
            </div>
          );
        })}
      </div>
      <div className="palette__footer">
        <span>
          <kbd>↑</kbd>
          <kbd>↓</kbd> navigate
        </span>
        <span>
          <kbd>↵</kbd> run
        </span>
        <span>
          <kbd>Esc</kbd> close
        </span>
      </div>
    </div>
  );
}
