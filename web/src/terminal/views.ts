// The views of the window's terminals by terminal id, and the chunk that makes them. A view (the
// terminal emulator and its session in the core, view.ts) lives from its first showing until its
// terminal is closed. The emulator is a chunk of its own (TerminalSessions), fetched when a terminal is
// first shown and never ahead: the rest of the window reaches the views only through this registry,
// so nothing else of the main bundle pulls it in.
import type { TerminalRecord } from "./store";

export interface ViewHooks {
  // A key the window handles itself (the bottom panel's actions).
  windowKey: (e: KeyboardEvent) => boolean;
  // The shell reported a new folder.
  folderChanged: (tabId: string, terminalId: string, folder: string) => void;
  report: (title: string, error: unknown) => void;
  // The local home folder, for "~" in printed paths.
  home: () => string | null;
  // Shows a printed path's location in the tab's pane: a folder itself, anything else in its folder.
  openPath: (tabId: string, location: string, isFolder: boolean) => void;
  // Whether the GPU renderer may be used (the `terminalGpu` setting).
  gpu: () => boolean;
}

// What the window asks of a terminal's view.
export interface TerminalView {
  readonly host: HTMLDivElement;
  readonly tabId: string;
  readonly record: TerminalRecord;
  readonly sessionId: number | null;
  readonly remote: boolean;
  // Shows the view in `slot` (the terminal and its session start on the first showing).
  attach(slot: HTMLElement): void;
  detach(): void;
  // Focuses the terminal for a focus request it has not answered yet; false for one already answered.
  answerFocus(request: number): boolean;
  focus(): void;
  // Types text into the running session; false when none runs.
  type(text: string): boolean;
  // The screen and up to 1000 lines of scroll-back, for saving with the session.
  output(): string | null;
  // Finds `query` forward or backward; false when nothing matches or the expression is invalid.
  find(query: string, options: { caseSensitive: boolean; regex: boolean }, backward: boolean, incremental: boolean): boolean;
  clearFind(): void;
  onFindResults(listener: ((index: number, count: number) => void) | null): void;
  dispose(): void;
}

export const views = new Map<string, TerminalView>();

export function existingView(terminalId: string): TerminalView | undefined {
  return views.get(terminalId);
}

// The text a terminal shows, as the session keeps it; null when it has no view.
export function terminalText(terminalId: string): string | null {
  return views.get(terminalId)?.output() ?? null;
}

export function disposeView(terminalId: string): void {
  views.get(terminalId)?.dispose();
  views.delete(terminalId);
}

type TerminalSessions = typeof import("./TerminalSessions");

let loading: Promise<TerminalSessions> | null = null;
let loaded: TerminalSessions | null = null;

// The emulator's chunk; a failed fetch is tried again the next time a terminal is shown.
export function loadTerminalSessions(): Promise<TerminalSessions> {
  loading ??= import("./TerminalSessions").then(
    (chunk) => (loaded = chunk),
    (e: unknown) => {
      loading = null;
      throw e;
    },
  );
  return loading;
}

// The chunk once it has loaded, else null.
export function loadedTerminalSessions(): TerminalSessions | null {
  return loaded;
}
