// Commands waiting to be typed into a terminal that is still starting: once its shell has been quiet
// for a moment after printing (its prompt is up), the text is typed, once.

// Quiet time after the last output before the waiting text is typed.
export const PENDING_QUIET_MS = 300;

export class PendingCommands {
  private texts = new Map<string, string>();
  private timers = new Map<string, ReturnType<typeof setTimeout>>();

  // Adds text to type into a terminal once its shell is ready.
  add(terminalId: string, text: string): void {
    this.texts.set(terminalId, (this.texts.get(terminalId) ?? "") + text);
  }

  has(terminalId: string): boolean {
    return this.texts.has(terminalId);
  }

  // Output of session `sessionId` arrived: the waiting text is typed when nothing more came for a
  // while and the same session still runs (`current`).
  output(terminalId: string, sessionId: number, current: () => number | null, type: (text: string) => boolean): void {
    if (!this.texts.has(terminalId)) return;
    const timer = this.timers.get(terminalId);
    if (timer) clearTimeout(timer);
    this.timers.set(
      terminalId,
      setTimeout(() => {
        this.timers.delete(terminalId);
        if (current() !== sessionId) return;
        const text = this.texts.get(terminalId);
        this.texts.delete(terminalId);
        if (text !== undefined) type(text);
      }, PENDING_QUIET_MS),
    );
  }

  // The terminal was closed: its waiting text goes with it.
  drop(terminalId: string): void {
    const timer = this.timers.get(terminalId);
    if (timer) clearTimeout(timer);
    this.timers.delete(terminalId);
    this.texts.delete(terminalId);
  }
}

// The window's waiting commands, by terminal id.
export const pendingCommands = new PendingCommands();
