// What is typed once the command palette was asked for belongs to it: between the shortcut and the
// moment its field has the focus, keys would otherwise reach the view behind it (and its type-to-filter).
// They are held here, from the window's capture phase, and handed to the palette's field.
const FIELD = "[data-palette-field]";

export class PaletteTypeAhead {
  private text = "";
  private listeners: (() => void) | null = null;
  private sink: ((text: string) => void) | null = null;

  // Starts holding keys; `close` is what Escape does meanwhile.
  start(close: () => void, target: Window = window): void {
    this.end();
    this.text = "";
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing || inField(e.target)) return;
      // Shortcuts with Ctrl, Meta or Alt still reach the window.
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === "Escape") {
        this.end();
        close();
      } else if (e.key === "Backspace") {
        this.set(this.text.slice(0, -1));
      } else if ([...e.key].length === 1) {
        this.set(this.text + e.key);
      }
    };
    // Once the field has the focus, keys go to it.
    const onFocus = (e: FocusEvent) => {
      if (inField(e.target)) this.end();
    };
    target.addEventListener("keydown", onKey, true);
    target.addEventListener("focusin", onFocus, true);
    this.listeners = () => {
      target.removeEventListener("keydown", onKey, true);
      target.removeEventListener("focusin", onFocus, true);
    };
  }

  // The text held so far; `sink` hears of every later change until holding ends.
  follow(sink: (text: string) => void): string {
    this.sink = sink;
    return this.text;
  }

  end(): void {
    this.listeners?.();
    this.listeners = null;
    this.sink = null;
  }

  private set(text: string): void {
    this.text = text;
    this.sink?.(text);
  }
}

function inField(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(FIELD) !== null;
}
