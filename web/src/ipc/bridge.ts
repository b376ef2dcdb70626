// How the page reaches the window shell: commands are POSTed to the command channel
// (ipc://localhost/<command>), window operations to ipc://shell/<operation>; events and per-call channel
// messages arrive through the small entry point the shell installs as window.__TOVREL__.

export type Listener = (payload: unknown) => void;

// The shell's entry point in the page.
interface ShellEntry {
  listen(event: string, listener: Listener): number;
  unlisten(id: number): void;
  channel(onMessage: (message: unknown) => void): number;
  dropChannel(id: number): void;
}

export interface Transport {
  // Resolves with the decoded answer; rejects with the error value (a failure record or a text).
  call(command: string, args: Record<string, unknown>): Promise<unknown>;
  shell(operation: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, listener: Listener): Promise<number>;
  unlisten(id: number): void;
  openChannel(onMessage: (message: unknown) => void): number;
  closeChannel(id: number): void;
}

function entry(): ShellEntry {
  const e = (globalThis as { __TOVREL__?: ShellEntry }).__TOVREL__;
  if (!e) throw new Error("The window shell is not available");
  return e;
}

async function post(url: string, args: Record<string, unknown>): Promise<unknown> {
  // A plain-text body keeps the request simple (no preflight); the shell reads it as JSON.
  const response = await fetch(url, {
    method: "POST",
    headers: { "Content-Type": "text/plain;charset=UTF-8" },
    body: JSON.stringify(args),
  });
  const type = response.headers.get("Content-Type") ?? "";
  let value: unknown;
  if (type.startsWith("application/octet-stream")) {
    value = new Uint8Array(await response.arrayBuffer());
  } else {
    const text = await response.text();
    value = text === "" ? null : JSON.parse(text);
  }
  if (!response.ok) throw value;
  return value;
}

export const shellTransport: Transport = {
  call: (command, args) => post(`ipc://localhost/${command}`, args),
  shell: (operation, args) => post(`ipc://shell/${operation}`, args),
  listen: async (event, listener) => entry().listen(event, listener),
  unlisten: (id) => entry().unlisten(id),
  openChannel: (onMessage) => entry().channel(onMessage),
  closeChannel: (id) => entry().dropChannel(id),
};

let current: Transport = shellTransport;

export function transport(): Transport {
  return current;
}

// Tests put a fake shell in place.
export function setTransport(t: Transport): void {
  current = t;
}
