// The command client: every request of the page to the core goes through invoke().
import { transport, type Listener } from "./bridge";
import { IpcError, isFailureRecord } from "./failure";

// Sends a command with its arguments and resolves with the decoded answer. A refusal that is a failure
// record becomes an IpcError; any other refusal passes through unchanged.
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await transport().call(command, args)) as T;
  } catch (error) {
    if (isFailureRecord(error)) throw new IpcError(error);
    throw error;
  }
}

// A per-call channel: messages reach `onMessage` in the order the core sent them. It travels in the
// arguments as its id. The type of its messages is the record the catalogue declares for the command's
// channel (commands.gen.ts), as an answer's is: a channel made for other messages is not accepted.
export class Channel<T = unknown> {
  readonly id: number;
  private closed = false;
  private readonly onMessage: (message: T) => void;

  constructor(onMessage: (message: T) => void) {
    this.onMessage = onMessage;
    this.id = transport().openChannel((m) => {
      if (!this.closed) this.onMessage(m as T);
    });
  }

  // Stops delivery; the shell forgets the channel.
  close(): void {
    if (this.closed) return;
    this.closed = true;
    transport().closeChannel(this.id);
  }

  toJSON(): number {
    return this.id;
  }
}

let operationCounter = 0;
let thumbnailCounter = 0;

// "<kind>-<ms since the epoch in base 36>-<page-wide counter>".
export function opId(kind: string): string {
  operationCounter += 1;
  return `${kind}-${Date.now().toString(36)}-${operationCounter}`;
}

// "thumbnail-<ms since the epoch>-<counter of its own>".
export function thumbnailId(): string {
  thumbnailCounter += 1;
  return `thumbnail-${Date.now()}-${thumbnailCounter}`;
}

type Unlisten = () => void;
export type Subscription = Promise<Unlisten>;

// Subscribes to a global event of the core; the handle undoes it. The page subscribes through the
// generated on<Event> functions (commands.gen.ts), which give each event the type of its payload.
export function listen<T>(event: string, handler: (payload: T) => void): Subscription {
  const t = transport();
  return t.listen(event, handler as Listener).then((id) => () => t.unlisten(id));
}

// Waits for the subscription to be made, then undoes it; errors are swallowed.
export async function unlisten(handle: Subscription): Promise<void> {
  try {
    (await handle)();
  } catch {
    // nothing to undo
  }
}

// Window operations of the shell.
export function shell<T = unknown>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().shell(operation, args) as Promise<T>;
}

export function setInterfaceScale(percent: number): Promise<unknown> {
  return shell("set_zoom", { factor: percent / 100 });
}
