// Command wrappers with behaviour of their own (defaults, channels, checked answers), each a thin layer
// over the generated wrapper; every other command is called through commands.gen.ts as it is.
import { checkKeymaps, checkObject } from "./checks";
import * as gen from "./commands.gen";
import type { LoadedConfig } from "./commands.gen";
import { Channel } from "./invoke";

export type { LoadedConfig } from "./commands.gen";

export function switchWorkspace(id: string | null, reset = false, terminals: unknown = null) {
  return gen.switchWorkspace({ id, reset, terminals: terminals as Record<string, unknown> | null });
}

// Runs a search: `onUpdate` receives the updates its channel carries, in order, and then the last one,
// which the answer holds, once every update sent before it has arrived (a channel's messages may come
// after the answer). Resolves with the last update.
export async function searchStream(
  args: Omit<gen.SearchStreamArgs, "onUpdate">,
  onUpdate: (update: gen.SearchUpdate) => void,
): Promise<gen.SearchUpdate> {
  let count = 0;
  let waiting: { expected: number; arrived: () => void } | null = null;
  const channel = new Channel<gen.SearchUpdate>((update) => {
    count += 1;
    onUpdate(update);
    if (waiting && count >= waiting.expected) waiting.arrived();
  });
  try {
    const reply = await gen.searchStream({ ...args, onUpdate: channel });
    if (count < reply.updates) await new Promise<void>((arrived) => (waiting = { expected: reply.updates, arrived }));
    onUpdate(reply.last);
    return reply.last;
  } finally {
    channel.close();
  }
}

export function saveLibraryItem(
  kind: string,
  name: string,
  paneId: gen.PaneId,
  tabId: string,
  fileNames: string[] = [],
  query: gen.SearchQuery | null = null,
  remove = false,
) {
  return gen.saveLibraryItem({ kind, name, query, paneId, tabId, fileNames, remove });
}

export type { UsageProgress } from "./commands.gen";

export async function folderUsage(path: string, opId: string, callback: (p: gen.UsageProgress) => void) {
  const onProgress = new Channel<gen.UsageProgress>(callback);
  try {
    return await gen.folderUsage({ path, opId, onProgress });
  } finally {
    onProgress.close();
  }
}

function toBytes(message: unknown): Uint8Array | null {
  if (message instanceof Uint8Array) return message;
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  if (Array.isArray(message) && message.every((b) => typeof b === "number")) return Uint8Array.from(message);
  return null;
}

export async function previewBytes(path: string, opId: string, page: number | null = null): Promise<Uint8Array> {
  const result = await gen.previewBytes({ path, page, opId });
  const bytes = result instanceof Uint8Array || result instanceof ArrayBuffer ? toBytes(result) : null;
  if (!bytes) throw new Error("Expected binary preview data from the backend");
  return bytes;
}

export async function loadConfig(legacyPrefs: unknown = null): Promise<LoadedConfig> {
  const answer = checkObject(await gen.loadConfig({ legacyPrefs }));
  checkObject(answer.settings);
  checkKeymaps(answer.keymaps);
  return answer as unknown as LoadedConfig;
}

export async function saveKeymaps(patch: unknown) {
  return checkKeymaps(await gen.saveKeymaps({ patch }));
}
