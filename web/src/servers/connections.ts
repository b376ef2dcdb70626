// Server entries with their connection state: the saved servers, the live connections the core reports
// (the sidebar's devices) and the folders open in tabs become one list for the sidebar and the server
// tiles; the connection dialog's picker entries; and disconnecting or removing a server.
import type { Failure } from "../ipc/failure";
import { formatCount } from "../format/format";
import * as core from "../ipc/commands.gen";
import type { Device, JobReport, Place } from "../ipc/commands.gen";
import type { TabState } from "../state/types";
import {
  colourForName,
  defaultLabel,
  forgetRecent,
  kindName,
  placeholderRootName,
  rootLocation,
  startLocation,
  targetKey,
  targetKind,
  targetOf,
  type RecentFolder,
  type SavedServer,
  type ServerKind,
  type ServersPreference,
} from "./targets";

// A tab's connection to a server location: the attempt under way or the failure it ended in.
export interface Retry {
  // The location being connected.
  path: string;
  // Null while connecting, the failure after the attempt failed.
  error: Failure | null;
  // True while a new tab is being connected.
  opening?: boolean;
  // True after the user cancelled the connection.
  cancelled?: boolean;
}

export type ConnectionStatus = "not_connected" | "connecting" | "connected" | "lost" | "failed";

export const STATUS_LABELS: Record<ConnectionStatus, string> = {
  not_connected: "Not connected",
  connecting: "Connecting…",
  connected: "Connected",
  lost: "Connection lost",
  failed: "Connection failed",
};

export type DeviceRoot = Place;
export type { Device };

type ServerReopen = "last" | "start";

// Which servers this window saw connected, which the user disconnected since, and which it has just
// connected while the devices it holds were read before.
export class ConnectionMemory {
  private readonly seen = new Set<string>();
  private readonly disconnected = new Set<string>();
  private readonly joined = new Map<string, object>();

  observe(devices: readonly Device[]): void {
    for (const d of devices) {
      if (d.kind !== "local" && d.connected) {
        this.seen.add(d.id);
        this.disconnected.delete(d.id);
        this.joined.delete(d.id);
      }
    }
  }

  markDisconnected(target: string): void {
    this.disconnected.add(target);
    this.joined.delete(target);
  }

  // A connection to the server was just made: it counts as connected until the devices show it, or
  // until `settled` (the reading of the devices begun after it) is done.
  markConnected(target: string, settled: Promise<unknown>): void {
    const mark = {};
    this.joined.set(target, mark);
    const done = () => {
      if (this.joined.get(target) === mark) this.joined.delete(target);
    };
    settled.then(done, done);
  }

  justConnected(target: string): boolean {
    return this.joined.has(target);
  }

  // Seen connected and not disconnected by the user since.
  wasDropped(target: string): boolean {
    return this.seen.has(target) && !this.disconnected.has(target);
  }
}

export interface ServerEntry extends SavedServer {
  color: string;
  saved: boolean;
  connected: boolean;
  status: ConnectionStatus;
  lastPath: string;
  path: string;
  error: Failure | null;
  // The live device of the server, if the core reports one.
  device: Device | null;
}

interface EntryInputs {
  servers: ServersPreference;
  devices: readonly Device[];
  tabs: readonly Pick<TabState, "current_path">[];
  retries: ReadonlyMap<string, Retry>;
  reopen: ServerReopen;
  memory: ConnectionMemory;
}

function defaultRecord(target: string): SavedServer {
  return { kind: targetKind(target), target, name: defaultLabel(target), startPath: "" };
}

export function serverStatus(
  target: string,
  device: Device | null,
  retries: ReadonlyMap<string, Retry>,
  memory: ConnectionMemory,
): { status: ConnectionStatus; error: Failure | null } {
  if (device?.connected || memory.justConnected(target)) return { status: "connected", error: null };
  const mine = [...retries.values()].filter((r) => !r.cancelled && targetOf(r.path) === target);
  if (mine.some((r) => r.error === null)) return { status: "connecting", error: null };
  const failed = mine.find((r) => r.error !== null);
  if (failed) return { status: "failed", error: failed.error };
  if (memory.wasDropped(target)) return { status: "lost", error: null };
  return { status: "not_connected", error: null };
}

export function serverEntries(input: EntryInputs): ServerEntry[] {
  const targets: string[] = [];
  const add = (t: string | null) => {
    if (t !== null && !targets.includes(t)) targets.push(t);
  };
  input.servers.saved.forEach((s) => add(s.target));
  input.devices.filter((d) => d.kind !== "local" && d.connected).forEach((d) => add(d.id));
  input.tabs.forEach((t) => add(targetOf(t.current_path)));

  return targets.map((target) => {
    const savedRecord = input.servers.saved.find((s) => s.target === target);
    const record = savedRecord ?? defaultRecord(target);
    const device = input.devices.find((d) => d.kind !== "local" && d.id === target) ?? null;
    const home = device?.roots.find((r) => r.kind === "home")?.path;
    const start = savedRecord && savedRecord.startPath !== "" ? startLocation(savedRecord) : (home ?? startLocation(record));
    const last =
      input.servers.recent.find((r) => r.target === target)?.path ??
      input.tabs.find((t) => targetOf(t.current_path) === target)?.current_path ??
      start;
    const { status, error } = serverStatus(target, device, input.retries, input.memory);
    return {
      ...record,
      color: record.color ?? colourForName(record.name),
      saved: savedRecord !== undefined,
      connected: device?.connected ?? false,
      status,
      lastPath: last,
      path: input.reopen === "start" ? start : last,
      error,
      device,
    };
  });
}

// The sidebar's devices: the local ones, then one per server entry (its live device under the entry's
// name, or a placeholder that is not connected).
export function sidebarDevices(devices: readonly Device[], entries: readonly ServerEntry[]): Device[] {
  const servers = entries.map((e): Device => {
    if (e.device) return { ...e.device, name: e.name };
    return {
      kind: e.kind,
      id: e.target,
      name: e.name,
      connected: false,
      roots: [{ kind: "folder", name: placeholderRootName(e.kind), path: `${rootLocation(e.target)}/` }],
    };
  });
  return [...devices.filter((d) => d.kind === "local"), ...servers];
}

// ---- ages of server listings -------------------------------------------------------------------

// For each remote tab: when its files last changed while its server was connected and the tab was
// available and not loading. The time stays while the server is not connected and the tab still shows
// that folder, so that the files left on screen can say how old they are.
export class ListingAges {
  private readonly held = new Map<string, { path: string; files: unknown; at: number }>();

  update(tabs: readonly TabState[], connected: (target: string) => boolean, now: number): void {
    const live = new Set<string>();
    for (const tab of tabs) {
      const target = targetOf(tab.current_path);
      if (target === null) continue;
      const h = this.held.get(tab.id);
      if (!connected(target)) {
        if (h && h.path === tab.current_path) live.add(tab.id);
        continue;
      }
      if (tab.unavailable || tab.loading) continue;
      live.add(tab.id);
      if (!h || h.files !== tab.files || h.path !== tab.current_path)
        this.held.set(tab.id, { path: tab.current_path, files: tab.files, at: now });
    }
    for (const id of [...this.held.keys()]) if (!live.has(id)) this.held.delete(id);
  }

  // Drops the times of tabs that no longer exist (with the listings they were taken from).
  retainTabs(live: ReadonlySet<string>): void {
    for (const id of [...this.held.keys()]) if (!live.has(id)) this.held.delete(id);
  }

  holds(tabId: string): boolean {
    return this.held.has(tabId);
  }

  loadedAt(tabId: string): number | null {
    return this.held.get(tabId)?.at ?? null;
  }
}

// ---- picker entries of the connection dialog ---------------------------------------------------

export interface SshProfile {
  alias: string;
  host: string;
  user: string;
  port: number;
  identity_file: string | null;
}

type PickerGroup = "Recent connections" | "Saved servers" | "SSH config";

export interface PickerEntry {
  target: string;
  kind: ServerKind;
  name: string;
  detail: string;
  group: PickerGroup;
  path: string;
  color: string;
  icon?: string;
}

const PICKER_RECENT = 5;

function detailOf(target: string, profiles: readonly SshProfile[]): string {
  const kind = targetKind(target);
  const head = `${kindName(kind)} · `;
  switch (kind) {
    case "ftp":
    case "webdav":
      return `${head}Saved connection`;
    case "s3":
      return `${head}Saved bucket`;
    case "gdrive":
      return `${head}${targetKey(target)}`;
    case "ssh": {
      const p = profiles.find((x) => x.alias === target);
      if (!p) return `${head}${target}`;
      const user = p.user !== "" ? `${p.user}@` : "";
      return `${head}${user}${p.host}${p.port !== 22 ? `:${p.port}` : ""}`;
    }
  }
}

export function pickerEntries(servers: ServersPreference, profiles: readonly SshProfile[], reopen: ServerReopen): PickerEntry[] {
  const out: PickerEntry[] = [];
  const add = (target: string, group: PickerGroup) => {
    if (out.some((e) => e.target === target)) return;
    const saved = servers.saved.find((s) => s.target === target);
    const record = saved ?? defaultRecord(target);
    const recent = servers.recent.find((r) => r.target === target)?.path;
    const entry: PickerEntry = {
      target,
      kind: targetKind(target),
      name: record.name,
      detail: detailOf(target, profiles),
      group,
      path: reopen === "last" && recent !== undefined ? recent : startLocation(record),
      color: record.color ?? colourForName(record.name),
    };
    if (record.icon !== undefined) entry.icon = record.icon;
    out.push(entry);
  };
  servers.recent.slice(0, PICKER_RECENT).forEach((r) => add(r.target, "Recent connections"));
  servers.saved.forEach((s) => add(s.target, "Saved servers"));
  profiles.forEach((p) => add(p.alias, "SSH config"));
  return out;
}

export function findPickerEntry(entries: readonly PickerEntry[], text: string): PickerEntry | null {
  const t = text.trim().toLowerCase();
  const hit = entries.find((e) => e.target.toLowerCase() === t || e.name.toLowerCase() === t);
  if (hit) return hit;
  return t !== "" ? (entries[0] ?? null) : null;
}

// ---- disconnecting and removing ----------------------------------------------------------------

type ServerAction = "disconnect" | "remove";

// The command that forgets a saved server of each kind with saved details.
const FORGET: Record<Exclude<ServerKind, "ssh" | "gdrive">, (args: { target: string }) => Promise<unknown>> = {
  ftp: core.ftpForget,
  webdav: core.webdavForget,
  s3: core.s3Forget,
};

export interface ServerReview {
  target: string;
  action: ServerAction;
  transfers: number;
  tabs: TabState[];
}

interface ServerActionHost {
  servers(): ServersPreference;
  setServers(servers: ServersPreference): void;
  tabs(): TabState[];
  // Drops the tab retries of the server.
  clearServerRetries(target: string): void;
  memory: ConnectionMemory;
  reloadSidebar(): void;
  reportError(error: unknown): void;
  // Asks the user to review the running transfers first; resolves true to go on.
  review(review: ServerReview): Promise<boolean>;
}

// The confirmation shown by `review` before a server that transfers or tabs use is disconnected or
// removed; `name` is the server's label.
export function serverConfirmation(review: ServerReview, name: string): { title: string; message: string; confirmLabel: string } {
  const removal = review.action === "remove";
  const message =
    `${formatCount(review.transfers, "active transfer")}${review.transfers === 1 ? " uses" : " use"} this server and may be interrupted. ` +
    `${formatCount(review.tabs.length, "open tab")} will need ` +
    `${removal ? "this server to be added again before reconnecting" : "to reconnect"}. ` +
    `You can pause or cancel transfers in Operations before ${removal ? "removing this server" : "disconnecting"}.`;
  return {
    title: removal ? `Remove ${name}?` : `Disconnect from ${name}?`,
    message,
    confirmLabel: removal ? (targetKind(review.target) === "gdrive" ? "Remove and Sign Out" : "Remove") : "Disconnect",
  };
}

const FINISHED = new Set(["complete", "completed_with_warnings", "failed", "cancelled"]);

// The jobs not yet finished that read from or write to the server.
export function runningOn<J extends Pick<JobReport, "status" | "destination" | "source_locations">>(
  target: string,
  jobs: readonly J[],
): J[] {
  return jobs.filter(
    (j) =>
      !FINISHED.has(j.status) && (targetOf(j.destination) === target || j.source_locations.some((s) => targetOf(s) === target)),
  );
}

function dropSaved(servers: ServersPreference, target: string, recentToo: boolean): ServersPreference {
  const recent: RecentFolder[] = recentToo ? forgetRecent(servers.recent, target) : servers.recent;
  return { saved: servers.saved.filter((s) => s.target !== target), recent };
}

// Disconnects or removes servers; a second request for a target already being handled is ignored.
export class ServerActions {
  private readonly busy = new Set<string>();
  private readonly host: ServerActionHost;

  constructor(host: ServerActionHost) {
    this.host = host;
  }

  isBusy(target: string): boolean {
    return this.busy.has(target);
  }

  async run(target: string, action: ServerAction): Promise<void> {
    const kind = targetKind(target);
    if (action === "remove" && kind === "ssh") {
      this.host.setServers(dropSaved(this.host.servers(), target, false));
      return;
    }
    if (this.busy.has(target)) return;
    this.busy.add(target);
    try {
      let running: JobReport[] = [];
      try {
        running = runningOn(target, await core.operationHistory());
      } catch {
        running = [];
      }
      if (running.length > 0) {
        const tabs = this.host.tabs().filter((t) => targetOf(t.current_path) === target);
        const go = await this.host.review({ target, action, transfers: running.length, tabs });
        if (!go) return;
      }
      await this.work(target, action, kind);
    } finally {
      this.busy.delete(target);
    }
  }

  private async work(target: string, action: ServerAction, kind: ServerKind): Promise<void> {
    try {
      this.host.clearServerRetries(target);
      if (action === "disconnect") {
        await core.disconnectSsh({ host: target });
      } else {
        if (kind === "gdrive") await core.googleDriveSignOut({ account: targetKey(target) });
        else if (kind !== "ssh") await FORGET[kind]({ target });
        this.host.setServers(dropSaved(this.host.servers(), target, true));
      }
      this.host.memory.markDisconnected(target);
      this.host.reloadSidebar();
    } catch (error) {
      this.host.reportError(error);
      this.host.reloadSidebar();
    }
  }
}
