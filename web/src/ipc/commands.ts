// Command wrappers with behaviour of their own; every other command goes through invoke() as it is.
import { checkKeymaps, checkObject } from "../state/checks";
import { Channel, invoke } from "./invoke";

export function moveTab(paneId: string, tabId: string, index: number | null = null) {
  return invoke("move_tab", { paneId, tabId, index });
}

export function switchWorkspace(id: string | null, reset = false, terminals: unknown = null) {
  return invoke("switch_workspace", { id, reset, terminals });
}

export function searchStream(paneId: string, tabId: string, query: unknown, opId: string, fresh = false) {
  return invoke("search_stream", { paneId, tabId, query, opId, fresh });
}

export function saveLibraryItem(
  kind: string,
  name: string,
  paneId: string,
  tabId: string,
  fileNames: string[] = [],
  query: unknown = null,
  remove = false,
) {
  return invoke("save_library_item", { kind, name, query, paneId, tabId, fileNames, remove });
}

export function unmount(path: string, eject = false) {
  return invoke("unmount", { path, eject });
}

export function openWith(
  paneId: string,
  tabId: string,
  fileNames: string[],
  appId: string,
  makeDefault: boolean,
  remember = false,
) {
  return invoke("open_with", { paneId, tabId, fileNames, appId, makeDefault, remember });
}

export function windowsShell(
  paneId: string,
  tabId: string,
  fileNames: string[],
  action: string,
  destination: string | null = null,
) {
  return invoke("windows_shell", { paneId, tabId, fileNames, action, destination });
}

export interface ReduceOptions {
  maxSide: number | null;
  quality: number;
  toJpeg: boolean;
}

export function estimateImages(paneId: string, tabId: string, fileNames: string[], o: ReduceOptions) {
  return invoke("estimate_images", { paneId, tabId, fileNames, maxSide: o.maxSide, quality: o.quality, toJpeg: o.toJpeg });
}

export function reduceImages(paneId: string, tabId: string, fileNames: string[], o: ReduceOptions, opId: string) {
  return invoke("reduce_images", {
    paneId,
    tabId,
    fileNames,
    maxSide: o.maxSide,
    quality: o.quality,
    toJpeg: o.toJpeg,
    opId,
  });
}

export interface UsageProgress {
  current: string;
  folders: number;
  files: number;
  bytes: number;
  expected: number | null;
}

export async function folderUsage(path: string, opId: string, callback: (p: UsageProgress) => void) {
  const onProgress = new Channel<UsageProgress>(callback);
  try {
    return await invoke("folder_usage", { path, opId, onProgress });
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

// The output channel of a terminal: raw bytes go to onData, null ends the session.
export function terminalOpen(
  id: number,
  path: string,
  cols: number,
  rows: number,
  onData: (bytes: Uint8Array) => void,
  onExit: () => void,
) {
  const onOutput = new Channel<unknown>((message) => {
    if (message === null) {
      onExit();
      return;
    }
    const bytes = toBytes(message);
    if (bytes) onData(bytes);
  });
  return invoke("terminal_open", { id, path, cols, rows, onOutput });
}

export async function previewBytes(path: string, opId: string, page: number | null = null): Promise<Uint8Array> {
  const result = await invoke("preview_bytes", { path, page, opId });
  const bytes = result instanceof Uint8Array || result instanceof ArrayBuffer ? toBytes(result) : null;
  if (!bytes) throw new Error("Expected binary preview data from the backend");
  return bytes;
}

export interface LoadedConfig {
  directory: string;
  settings: Record<string, unknown>;
  keymaps: Record<string, unknown>;
}

export async function loadConfig(legacyPrefs: unknown = null): Promise<LoadedConfig> {
  const answer = checkObject(await invoke("load_config", { legacyPrefs }));
  checkObject(answer.settings);
  checkKeymaps(answer.keymaps);
  return answer as unknown as LoadedConfig;
}

export async function saveKeymaps(patch: unknown) {
  return checkKeymaps(await invoke("save_keymaps", { patch }));
}
