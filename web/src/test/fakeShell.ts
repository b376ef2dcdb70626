// A stand-in for the window shell in tests: commands answer from handlers, events and channel messages
// are pushed by the test.
import { setTransport, type Listener, type Transport } from "../ipc/bridge";

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export class FakeShell implements Transport {
  handlers = new Map<string, Handler>();
  calls: { command: string; args: Record<string, unknown> }[] = [];
  listeners = new Map<number, { event: string; fn: Listener }>();
  channels = new Map<number, (m: unknown) => void>();
  private next = 1;

  constructor() {
    setTransport(this);
  }

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  count(command: string): number {
    return this.calls.filter((c) => c.command === command).length;
  }

  async call(command: string, args: Record<string, unknown>): Promise<unknown> {
    // Arguments travel as JSON, channels as their ids.
    const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
    this.calls.push({ command, args: sent });
    const h = this.handlers.get(command);
    if (!h) throw `command ${command} not found`;
    return h(sent);
  }

  async shell(): Promise<unknown> {
    return null;
  }

  async listen(event: string, fn: Listener): Promise<number> {
    const id = this.next++;
    this.listeners.set(id, { event, fn });
    return id;
  }

  unlisten(id: number): void {
    this.listeners.delete(id);
  }

  openChannel(onMessage: (m: unknown) => void): number {
    const id = this.next++;
    this.channels.set(id, onMessage);
    return id;
  }

  closeChannel(id: number): void {
    this.channels.delete(id);
  }

  emit(event: string, payload: unknown): void {
    for (const l of this.listeners.values()) if (l.event === event) l.fn(payload);
  }

  send(channel: unknown, message: unknown): void {
    this.channels.get(channel as number)?.(message);
  }
}

// Rejects like the core does: with a failure record.
export function failure(kind: string, message: string, service: string | null = null) {
  return () => Promise.reject({ kind, service, message });
}

// Answers the commands the preferences load with: a configuration folder `directory` without settings of
// its own, no workspaces, and no folder handed over at launch.
export function answerPrefsLoad(shell: FakeShell, directory: string | null): FakeShell {
  return shell
    .on("load_config", () => ({
      directory,
      settings: { schemaVersion: 1 },
      keymaps: { schemaVersion: 1, bindings: {}, vim: {} },
    }))
    .on("load_workspaces", () => ({
      workspaces: [],
      active: null,
      view: {},
      machineDefault: null,
      machine: "box",
      errors: [],
      elsewhere: [],
    }))
    .on("launched_with_folder", () => false);
}
