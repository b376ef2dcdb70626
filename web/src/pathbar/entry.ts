// The location entry's model: completion 120 ms after the text last changed (options kept only for
// the text they were asked for), Tab completion, choosing an option, and submitting a typed location
// through the core's resolver. Answers made stale by a later keystroke, submit, cancel or blur are
// ignored. The component draws `state` and calls the methods; timers and commands are injected.
import type { Completion } from "../ipc/commands.gen";
import { displayPath } from "../ipc/paths";
import { normalise } from "../ipc/failure";

export const COMPLETE_DELAY_MS = 120;

export type { Completion } from "../ipc/commands.gen";

export interface EntryState {
  text: string;
  // The options asked for `optionsFor`; shown only while that is the text.
  options: readonly Completion[];
  optionsFor: string | null;
  // The highlighted option, -1 for none.
  highlighted: number;
  completing: boolean;
  resolving: boolean;
  error: string | null;
}

interface EntryDeps {
  complete(query: string): Promise<Completion[]>;
  resolve(input: string): Promise<string>;
  changed(state: EntryState): void;
  setTimer?(fn: () => void, ms: number): unknown;
  clearTimer?(handle: unknown): void;
}

const NO_OPTIONS: readonly Completion[] = Object.freeze([]);

// The options that belong to the current text.
export function visibleOptions(s: EntryState): readonly Completion[] {
  return s.optionsFor === s.text ? s.options : NO_OPTIONS;
}

function isBlank(text: string): boolean {
  return text.trim() === "";
}

// Whether opening `location` from a tab at `tabLocation` moves the tab: not when it names the tab's
// location itself or its display path.
export function movesTab(location: string, tabLocation: string): boolean {
  return location !== tabLocation && location !== displayPath(tabLocation);
}

export class LocationEntryModel {
  state: EntryState;
  private readonly deps: EntryDeps;
  private timer: unknown = null;
  // Counts keystrokes, submits, cancels and blurs: an answer asked under an older count is stale.
  private epoch = 0;
  private completions = 0;

  constructor(initial: string, deps: EntryDeps) {
    this.deps = deps;
    this.state = {
      text: initial,
      options: NO_OPTIONS,
      optionsFor: null,
      highlighted: -1,
      completing: false,
      resolving: false,
      error: null,
    };
  }

  private set(patch: Partial<EntryState>): void {
    this.state = { ...this.state, ...patch };
    this.deps.changed(this.state);
  }

  private stopTimer(): void {
    if (this.timer !== null) (this.deps.clearTimer ?? clearTimeout)(this.timer as ReturnType<typeof setTimeout>);
    this.timer = null;
  }

  // A keystroke changed the text: completion is asked 120 ms later (never for blank text).
  setText(text: string): void {
    this.epoch += 1;
    this.stopTimer();
    this.set({ text, error: null, resolving: false, completing: false });
    if (isBlank(text)) return;
    this.timer = (this.deps.setTimer ?? setTimeout)(() => {
      this.timer = null;
      void this.complete();
    }, COMPLETE_DELAY_MS);
  }

  // Asks for completions of the current text now.
  async complete(): Promise<void> {
    const text = this.state.text;
    if (isBlank(text)) return;
    const epoch = this.epoch;
    this.completions += 1;
    const mine = this.completions;
    this.set({ completing: true });
    let options: Completion[];
    try {
      options = await this.deps.complete(text);
    } catch {
      options = [];
    }
    if (mine === this.completions) this.set({ completing: false });
    if (epoch !== this.epoch || this.state.text !== text) return;
    this.set({ options, optionsFor: text, highlighted: -1 });
  }

  highlight(index: number): void {
    const n = visibleOptions(this.state).length;
    if (n === 0) return;
    this.set({ highlighted: Math.max(-1, Math.min(index, n - 1)) });
  }

  // ArrowDown / ArrowUp: the next or previous option, wrapping.
  move(delta: 1 | -1): void {
    const n = visibleOptions(this.state).length;
    if (n === 0) return;
    const h = this.state.highlighted;
    const next = h < 0 ? (delta > 0 ? 0 : n - 1) : (h + delta + n) % n;
    this.set({ highlighted: next });
  }

  // Tab: the highlighted option's text (the first when none is highlighted) replaces the text and
  // completion is asked again. False when there are no options (Tab then does what it always does).
  completeWithTab(): boolean {
    const options = visibleOptions(this.state);
    if (options.length === 0) return false;
    const chosen = options[this.state.highlighted >= 0 ? this.state.highlighted : 0];
    this.epoch += 1;
    this.stopTimer();
    this.set({ text: chosen.value, error: null });
    void this.complete();
    return true;
  }

  // The location of the option at `index` (or the highlighted one), or null.
  chosen(index = this.state.highlighted): string | null {
    const options = visibleOptions(this.state);
    return index >= 0 && index < options.length ? options[index].path : null;
  }

  // Enter without a chosen option: the location the text resolves to, or null (blank text, a
  // resolution already running, a refusal shown as the error, or a stale answer).
  async submit(): Promise<string | null> {
    const text = this.state.text;
    if (isBlank(text) || this.state.resolving) return null;
    this.epoch += 1;
    this.stopTimer();
    const epoch = this.epoch;
    this.set({ resolving: true, error: null });
    try {
      const location = await this.deps.resolve(text);
      if (epoch !== this.epoch) return null;
      this.set({ resolving: false });
      return location;
    } catch (error) {
      if (epoch !== this.epoch) return null;
      this.set({ resolving: false, error: normalise(error).message });
      return null;
    }
  }

  // Cancel or blur: every outstanding answer becomes stale.
  dispose(): void {
    this.epoch += 1;
    this.completions += 1;
    this.stopTimer();
  }

  get busy(): boolean {
    return this.state.completing || this.state.resolving;
  }
}
