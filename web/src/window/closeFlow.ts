// The window's close flow: pending settings are written, the session is saved, then the shell destroys
// the window. It runs at most once at a time; a request while it runs joins it. A failing step is
// reported and the window stays open.
interface CloseSteps {
  // Writes the pending settings; fails (or resolves to an error text) when they could not be written.
  flushSettings(): Promise<string | null>;
  saveSession(): Promise<unknown>;
  destroy(): Promise<unknown>;
  report(error: unknown): void;
}

export class CloseFlow {
  private running: Promise<boolean> | null = null;

  constructor(private readonly steps: CloseSteps) {}

  // Resolves to true once the window is being destroyed, false when a step failed.
  request = (): Promise<boolean> => {
    if (this.running) return this.running;
    const run = this.run().finally(() => {
      if (this.running === run) this.running = null;
    });
    this.running = run;
    return run;
  };

  private async run(): Promise<boolean> {
    try {
      const failure = await this.steps.flushSettings();
      if (failure !== null) throw new Error(failure);
      await this.steps.saveSession();
      await this.steps.destroy();
      return true;
    } catch (e) {
      this.steps.report(e);
      return false;
    }
  }
}
