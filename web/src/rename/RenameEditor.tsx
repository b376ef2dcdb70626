// The one-line editor an entry shows instead of its name while it is renamed in place.
import { createContext, useContext, useLayoutEffect, useRef } from "react";
import type { KeyboardEvent as ReactKeyboardEvent } from "react";

import { stemSelection, withoutLineBreaks, type Direction } from "./names";
import "./rename.css";

// What a pane's view needs of the renaming in progress: the entry key renamed in its shown tab (none
// when its tab renames nothing), and how the editor ends.
export interface RenameScope {
  name: string | null;
  // Why the name last committed was refused, shown under the editor until the name is edited.
  refused?: string | null;
  // Answers whether renaming of that entry ended (false: the name was refused and editing goes on).
  commit(text: string, direction: Direction): boolean;
  cancel(direction: Direction): void;
  edited?(): void;
}

export const RenameContext = createContext<RenameScope | null>(null);

// The entry key being renamed in the view's tab, if any.
export function useRenamingKey(): string | null {
  return useContext(RenameContext)?.name ?? null;
}

// Extra width of the editor beyond its text.
const SPARE = 18;
// Space kept free at the right edge of the view.
const EDGE = 8;

let measurer: CanvasRenderingContext2D | null = null;
function textWidth(text: string, font: string): number {
  measurer ??= document.createElement("canvas").getContext("2d");
  if (!measurer) return 0;
  measurer.font = font;
  return measurer.measureText(text).width;
}

// Outside the grid the editor grows with its text, up to the view's right edge less 8 pixels, never
// narrower than its slot; its height always follows its content.
function fit(el: HTMLTextAreaElement, grow: boolean): void {
  if (grow) {
    const slot = el.parentElement?.getBoundingClientRect().right ?? 0;
    const left = el.getBoundingClientRect().left;
    const view = el.closest(".view")?.getBoundingClientRect().right ?? slot;
    const style = getComputedStyle(el);
    const borders =
      parseFloat(style.borderLeftWidth) +
      parseFloat(style.borderRightWidth) +
      parseFloat(style.paddingLeft) +
      parseFloat(style.paddingRight);
    const wanted = Math.ceil(textWidth(el.value, style.font) + borders + SPARE);
    const least = Math.max(0, slot - left);
    const most = Math.max(least, view - EDGE - left);
    el.style.width = `${Math.min(most, Math.max(least, wanted))}px`;
  }
  el.style.height = "auto";
  el.style.height = `${el.scrollHeight}px`;
}

export function RenameEditor(p: { name: string; isDir: boolean; grow: boolean }) {
  const scope = useContext(RenameContext);
  const area = useRef<HTMLTextAreaElement>(null);
  // Commit or cancel happens once (a refused name opens the editor again).
  const done = useRef(false);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    fit(el, p.grow);
    el.focus({ preventScroll: true });
    const [start, end] = stemSelection(p.name, p.isDir);
    el.setSelectionRange(start, end);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const finish = (direction: Direction) => {
    const el = area.current;
    if (!scope || !el || done.current) return;
    done.current = true;
    if (!scope.commit(el.value, direction)) done.current = false;
  };
  const cancel = (direction: Direction) => {
    if (!scope || done.current) return;
    done.current = true;
    scope.cancel(direction);
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    e.stopPropagation();
    if (e.nativeEvent.isComposing) return;
    if (e.key === "Enter") {
      e.preventDefault();
      finish(0);
    } else if (e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      finish(e.shiftKey ? -1 : 1);
    } else if (e.key === "Escape") {
      e.preventDefault();
      cancel(0);
    }
  };

  const refused = scope?.refused ?? null;
  return (
    <>
      <textarea
        ref={area}
        className="item__rename"
        rows={1}
        aria-label={`Rename ${p.name}`}
        aria-invalid={refused !== null || undefined}
        aria-errormessage={refused !== null ? "rename-refused" : undefined}
        defaultValue={p.name}
        spellCheck={false}
        autoComplete="off"
        data-testid="rename-input"
        onKeyDown={onKeyDown}
        onInput={(e) => {
          const el = e.currentTarget;
          if (/[\r\n]/.test(el.value)) {
            const next = withoutLineBreaks(el.value, el.selectionStart);
            el.value = next.text;
            el.setSelectionRange(next.caret, next.caret);
          }
          fit(el, p.grow);
          if (refused !== null) scope?.edited?.();
        }}
        onBlur={() => finish(0)}
        onMouseDown={(e) => e.stopPropagation()}
        onMouseUp={(e) => e.stopPropagation()}
        onClick={(e) => e.stopPropagation()}
        onDoubleClick={(e) => e.stopPropagation()}
        onDragStart={(e) => e.stopPropagation()}
      />
      {refused !== null && (
        <div id="rename-refused" className="item__rename-error" role="alert" data-testid="rename-error">
          {refused}
        </div>
      )}
    </>
  );
}
