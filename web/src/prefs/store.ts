// The preferences store behind the provider: the global preferences, the active workspace's own values,
// the window-only values and the keymaps; changes are routed to where they are stored and written in
// batches on one chain, keymap changes on another.
import { loadConfig, saveKeymaps } from "../ipc/commands";
import { isUnavailable, normalise } from "../ipc/failure";
import * as core from "../ipc/commands.gen";
import { setInterfaceScale } from "../ipc/invoke";
import { checkObject } from "../ipc/checks";
import { overlaySettings, settingClass, type Prefs, type PrefsPatch } from "./defaults";
import { defaultKeymaps, mergeKeymaps, type Keymaps } from "./keymaps";

export const LEGACY_PREFS_KEY = "tovrel.prefs.v1";
const FLUSH_DELAY_MS = 160;

type ThemeStyle = "auto" | "light" | "dark";

export interface WorkspaceTheme {
  palette: string;
  style: ThemeStyle;
}

export interface Workspace {
  id: string;
  name: string;
  icon: string;
  color: string;
  theme: WorkspaceTheme;
  settings: Record<string, unknown>;
  layout?: unknown;
  startup?: "resume" | "layout";
  [key: string]: unknown;
}

export interface WorkspaceOverview {
  workspaces: Workspace[];
  active: string | null;
  machineDefault?: string | null;
  machine?: string;
  errors?: string[];
  view: Record<string, unknown>;
  elsewhere?: string[];
  [key: string]: unknown;
}

interface PendingWrites {
  global: Record<string, unknown>;
  view: Record<string, unknown>;
  workspace: string | null;
}

export type PrefsUpdate = PrefsPatch | ((prefs: Prefs) => PrefsPatch);

export interface KeymapsPatch {
  bindings?: Record<string, string[] | null>;
  vim?: Record<string, string[] | null>;
}

interface PrefsSnapshot {
  loaded: boolean;
  prefs: Prefs;
  globalPrefs: Prefs;
  keymaps: Keymaps;
  configDirectory: string | null;
  persistenceError: string | null;
  scaleError: string | null;
  workspaces: WorkspaceOverview | null;
  activeWorkspace: Workspace | null;
}

interface KeyValueStorage {
  getItem(key: string): string | null;
  removeItem(key: string): void;
}

export interface PrefsStoreOptions {
  storage?: KeyValueStorage | null;
  setScale?: (percent: number) => Promise<unknown>;
}

function browserStorage(): KeyValueStorage | null {
  try {
    return (globalThis as { localStorage?: KeyValueStorage }).localStorage ?? null;
  } catch {
    return null;
  }
}

function errorText(error: unknown): string {
  return normalise(error).message;
}

function isEmpty(o: Record<string, unknown>): boolean {
  return Object.keys(o).length === 0;
}

// The legacy preferences of the web view's storage, or null when absent or unreadable.
function readLegacyPrefs(storage: KeyValueStorage | null): unknown {
  try {
    const text = storage?.getItem(LEGACY_PREFS_KEY);
    if (text == null) return null;
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// A workspace overview as the core sends it, with its lists and view present.
export function checkOverview(value: unknown): WorkspaceOverview {
  const o = checkObject(value);
  return {
    ...o,
    workspaces: Array.isArray(o.workspaces) ? (o.workspaces as Workspace[]) : [],
    active: typeof o.active === "string" ? o.active : null,
    view: o.view !== null && typeof o.view === "object" && !Array.isArray(o.view) ? (o.view as Record<string, unknown>) : {},
  };
}

function activeWorkspaceOf(overview: WorkspaceOverview | null): Workspace | null {
  if (!overview || overview.active === null) return null;
  return overview.workspaces.find((w) => w.id === overview.active) ?? null;
}

// Effective preferences: the global ones, the active workspace's settings and theme, its live layout,
// and last the window-only values.
function effectivePrefs(global: Prefs, overview: WorkspaceOverview | null, windowOnly: Record<string, unknown>): Prefs {
  const out: Record<string, unknown> = { ...global };
  const ws = activeWorkspaceOf(overview);
  if (ws) {
    Object.assign(out, ws.settings ?? {});
    if (ws.theme?.palette !== undefined) out.palette = ws.theme.palette;
    if (ws.theme?.style !== undefined) out.theme = ws.theme.style;
    Object.assign(out, overview?.view ?? {});
  }
  Object.assign(out, windowOnly);
  return out as unknown as Prefs;
}

interface RoutedPatch {
  global: Record<string, unknown>;
  theme: Partial<WorkspaceTheme>;
  settings: Record<string, unknown>;
  view: Record<string, unknown>;
}

// Where each changed key is stored: without a workspace everything is global; with one, global keys stay
// global, the palette and style go to the workspace's theme, layout keys to its live view, keys that its
// settings already override to its settings, and the rest to the global preferences.
export function routePatch(patch: Record<string, unknown>, workspace: Workspace | null): RoutedPatch {
  const out: RoutedPatch = { global: {}, theme: {}, settings: {}, view: {} };
  for (const [key, value] of Object.entries(patch)) {
    if (!workspace) out.global[key] = value;
    else if (key === "palette") out.theme.palette = value as string;
    else if (key === "theme") out.theme.style = value as ThemeStyle;
    else {
      const cls = settingClass(key);
      if (cls === "global") out.global[key] = value;
      else if (cls === "layout") out.view[key] = value;
      else if (workspace.settings && Object.prototype.hasOwnProperty.call(workspace.settings, key)) out.settings[key] = value;
      else out.global[key] = value;
    }
  }
  return out;
}

type Listener = () => void;

export class PrefsStore {
  private globalPrefs: Prefs = overlaySettings(null);
  private windowOnly: Record<string, unknown> = {};
  private overview: WorkspaceOverview | null = null;
  private keymaps: Keymaps = defaultKeymaps();
  private configDirectory: string | null = null;
  private persistenceError: string | null = null;
  private scaleError: string | null = null;
  private loaded = false;
  private pending: PendingWrites = { global: {}, view: {}, workspace: null };
  private writes: Promise<void> = Promise.resolve();
  private keymapWrites: Promise<unknown> = Promise.resolve();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private loading: Promise<void> | null = null;
  private appliedScale: number | null = null;
  private snapshot: PrefsSnapshot;
  private listeners = new Set<Listener>();
  private readonly storage: KeyValueStorage | null;
  private readonly setScale: (percent: number) => Promise<unknown>;

  constructor(options: PrefsStoreOptions = {}) {
    this.storage = options.storage === undefined ? browserStorage() : options.storage;
    this.setScale = options.setScale ?? setInterfaceScale;
    this.snapshot = this.build();
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): PrefsSnapshot => this.snapshot;

  private build(): PrefsSnapshot {
    return {
      loaded: this.loaded,
      prefs: effectivePrefs(this.globalPrefs, this.overview, this.windowOnly),
      globalPrefs: this.globalPrefs,
      keymaps: this.keymaps,
      configDirectory: this.configDirectory,
      persistenceError: this.persistenceError,
      scaleError: this.scaleError,
      workspaces: this.overview,
      activeWorkspace: activeWorkspaceOf(this.overview),
    };
  }

  private changed(): void {
    this.snapshot = this.build();
    if (this.loaded) this.applyScale();
    for (const l of [...this.listeners]) l();
  }

  // Sets the web view's zoom to the interface scale whenever it differs from the one last set.
  private applyScale(): void {
    const scale = this.snapshot.prefs.uiScale;
    if (scale === this.appliedScale) return;
    this.appliedScale = scale;
    this.setScale(scale).then(
      () => {
        if (this.scaleError !== null && this.appliedScale === scale) {
          this.scaleError = null;
          this.changed();
        }
      },
      (error) => {
        this.scaleError = `Interface scale: ${errorText(error)}`;
        this.changed();
      },
    );
  }

  // Loads the settings, keymaps and workspace overview once; later calls share the first request.
  load(): Promise<void> {
    this.loading ??= this.loadOnce();
    return this.loading;
  }

  private async loadOnce(): Promise<void> {
    const legacy = readLegacyPrefs(this.storage);
    try {
      const [config, overview, withFolder] = await Promise.all([
        loadConfig(legacy),
        core.loadWorkspaces().then(checkOverview, (error) => {
          // A core without workspaces is not a failure to report: the window works without them.
          if (!isUnavailable(error)) this.persistenceError = `Workspaces are unavailable: ${errorText(error)}`;
          return null;
        }),
        core.launchedWithFolder().then(
          (v) => v === true,
          () => false,
        ),
      ]);
      // A window opened on a folder shows that folder in one pane.
      if (withFolder && !overview?.active) this.windowOnly.split = false;
      this.globalPrefs = overlaySettings(config.settings);
      this.keymaps = mergeKeymaps(config.keymaps);
      this.overview = overview;
      this.configDirectory = typeof config.directory === "string" ? config.directory : null;
      try {
        this.storage?.removeItem(LEGACY_PREFS_KEY);
      } catch {
        // the core has the legacy values now; a stale copy is harmless
      }
    } catch (error) {
      this.persistenceError = errorText(error);
    }
    this.loaded = true;
    this.changed();
  }

  get prefs(): Prefs {
    return this.snapshot.prefs;
  }

  get activeId(): string | null {
    return this.overview?.active ?? null;
  }

  get hasOverview(): boolean {
    return this.overview !== null;
  }

  get pendingWrites(): PendingWrites {
    return this.pending;
  }

  setPrefs = (update: PrefsUpdate): void => {
    const patch: Record<string, unknown> = {
      ...(typeof update === "function" ? update(this.snapshot.prefs) : update),
    };
    for (const key of Object.keys(patch)) {
      if (key in this.windowOnly) {
        this.windowOnly[key] = patch[key];
        delete patch[key];
      }
    }
    const ws = activeWorkspaceOf(this.overview);
    const routed = routePatch(patch, ws);
    if (!isEmpty(routed.global)) {
      this.globalPrefs = { ...this.globalPrefs, ...routed.global } as Prefs;
      this.pending.global = { ...this.pending.global, ...routed.global };
    }
    if (ws && this.overview && !(isEmpty(routed.theme) && isEmpty(routed.settings) && isEmpty(routed.view))) {
      const definition: Workspace = {
        ...ws,
        theme: { ...ws.theme, ...routed.theme },
        settings: { ...ws.settings, ...routed.settings },
      };
      this.overview = {
        ...this.overview,
        workspaces: this.overview.workspaces.map((w) => (w.id === ws.id ? definition : w)),
        view: { ...this.overview.view, ...routed.view },
      };
      this.pending.view = { ...this.pending.view, ...routed.view };
      if (!isEmpty(routed.theme) || !isEmpty(routed.settings)) this.pending.workspace = ws.id;
    }
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flushPrefs();
    }, FLUSH_DELAY_MS);
    this.changed();
  };

  // Writes the pending changes, after any earlier flush has ended. Never rejects.
  flushPrefs = (): Promise<void> => {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    this.writes = this.writes.then(() => this.writePending());
    return this.writes;
  };

  private async writePending(): Promise<void> {
    const taken = this.pending;
    this.pending = { global: {}, view: {}, workspace: null };
    const errors: string[] = [];
    const writes: Promise<void>[] = [];
    if (!isEmpty(taken.global)) {
      writes.push(
        core.saveSettings({ patch: taken.global }).then(
          () => undefined,
          (error) => {
            this.pending.global = { ...taken.global, ...this.pending.global };
            errors.push(errorText(error));
          },
        ),
      );
    }
    if (!isEmpty(taken.view)) {
      writes.push(
        core.saveWorkspaceView({ patch: taken.view }).then(
          () => undefined,
          (error) => {
            this.pending.view = { ...taken.view, ...this.pending.view };
            errors.push(errorText(error));
          },
        ),
      );
    }
    const ws = taken.workspace === null ? undefined : this.overview?.workspaces.find((w) => w.id === taken.workspace);
    if (ws) {
      writes.push(
        core.updateWorkspace({ id: ws.id, patch: { theme: ws.theme, settings: ws.settings } }).then(
          () => undefined,
          (error) => {
            this.pending.workspace ??= ws.id;
            errors.push(errorText(error));
          },
        ),
      );
    }
    if (writes.length === 0) return;
    await Promise.all(writes);
    const text = errors.length > 0 ? errors.join("\n") : null;
    if (text !== this.persistenceError) {
      this.persistenceError = text;
      this.changed();
    }
  }

  // Sends a keymap change after any earlier one has been answered; the keymaps become the defaults with
  // the stored ones over them. The promise fails with the command's failure; later changes still go out.
  updateKeymaps = (patch: KeymapsPatch): Promise<Keymaps> => {
    const run = this.keymapWrites.then(async () => {
      const answer = await saveKeymaps(patch);
      this.keymaps = mergeKeymaps(answer);
      this.changed();
      return this.keymaps;
    });
    this.keymapWrites = run.catch(() => undefined);
    return run;
  };

  // Takes a new workspace overview: whole when asked to reset or none was held, else keeping the held
  // live view. A reset into a workspace forgets the window-only values.
  applyOverview = (overview: WorkspaceOverview, reset = false): void => {
    const next = checkOverview(overview);
    if (reset && next.active !== null) this.windowOnly = {};
    this.overview = reset || this.overview === null ? next : { ...next, view: this.overview.view };
    this.changed();
  };

  // Replaces the definition with the same id, or appends it.
  applyWorkspace = (definition: Workspace): void => {
    if (!this.overview) return;
    const list = this.overview.workspaces;
    const workspaces = list.some((w) => w.id === definition.id)
      ? list.map((w) => (w.id === definition.id ? definition : w))
      : [...list, definition];
    this.overview = { ...this.overview, workspaces };
    this.changed();
  };

  // When the window gains focus: write what is pending, then take the overview again (other windows may
  // have changed it).
  refreshOnFocus = async (): Promise<void> => {
    await this.flushPrefs();
    try {
      this.applyOverview(checkOverview(await core.loadWorkspaces()));
    } catch {
      // the held overview stays
    }
  };
}
