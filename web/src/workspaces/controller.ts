// The window's workspace actions: switching (with its notice and undo), opening a workspace in a new
// window, creating, editing, ordering and deleting workspaces, and which workspace dialog is open.
import { notify, dismissNotice } from "../failures/NoticeHost";
import { reportError } from "../failures/NoticeHost";
import * as core from "../ipc/commands.gen";
import { checkObject } from "../ipc/checks";
import { checkOverview, type PrefsStore, type Workspace, type WorkspaceOverview } from "../prefs/store";
import { WorkspaceSwitcher, type SwitchReport } from "../prefs/workspaces";
import type { AppState } from "../state/types";
import { copyName, draftOf, droppedOrder, fallbackWorkspace, movedOrder, type NewWorkspaceForm } from "./model";

const SWITCH_NOTICE_MS = 5000;
const DETACH_NOTICE_MS = 4000;

export type WorkspaceDialog = { kind: "new" } | { kind: "manager"; select: string | null } | null;

export interface WorkspaceWindow {
  replaceState(state: AppState): void;
  // The window's close-flow confirmation while shells run; true when none run.
  confirmEndShells?(): Promise<boolean>;
  terminals?(): unknown;
}

type Listener = () => void;

export class WorkspaceController {
  readonly switcher: WorkspaceSwitcher;
  private dialog: WorkspaceDialog = null;
  private listeners = new Set<Listener>();
  // The notice of the switch under way: its title, and the workspace its "Customize…" button opens.
  private message: string | null = null;
  private customize: string | null = null;

  constructor(
    private readonly prefs: PrefsStore,
    host: WorkspaceWindow,
  ) {
    this.switcher = new WorkspaceSwitcher(prefs, {
      confirmEndShells: host.confirmEndShells ?? (async () => true),
      terminals: host.terminals ?? (() => null),
      replaceState: (state) => host.replaceState(state),
      report: (report) => this.reportSwitch(report),
      reportError,
    });
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getDialog = (): WorkspaceDialog => this.dialog;
  openDialog(dialog: WorkspaceDialog): void {
    this.dialog = dialog;
    for (const l of [...this.listeners]) l();
  }

  private get overview(): WorkspaceOverview | null {
    return this.prefs.getSnapshot().workspaces;
  }

  private reportSwitch({ workspace, undo }: SwitchReport): void {
    const name = workspace?.name ?? "no workspace";
    const customize = this.customize;
    const title = this.message ?? (undo ? `Switched to ${name}` : `Reopened the saved layout of ${name}`);
    let id = 0;
    id = notify({
      color: "gray",
      title,
      body: null,
      autoCloseMs: SWITCH_NOTICE_MS,
      action: undo
        ? {
            label: "Undo",
            // An undo that comes too late does nothing and leaves the notice.
            keepsOpen: true,
            onClick: () => {
              void undo().then((done) => {
                if (done) dismissNotice(id);
              });
            },
          }
        : undefined,
      secondAction: customize
        ? { label: "Customize\u2026", onClick: () => this.openDialog({ kind: "manager", select: customize }) }
        : undefined,
    });
  }

  switchTo(
    id: string | null,
    options: { reset?: boolean; quiet?: boolean; message?: string; customize?: string } = {},
  ): Promise<boolean> {
    this.message = options.message ?? null;
    this.customize = options.customize ?? null;
    return this.switcher.switchTo(id, options).finally(() => {
      this.message = null;
      this.customize = null;
    });
  }

  // The workspace at position n (1 to 9) of the store's order.
  switchToNumber(n: number): boolean {
    const target = this.overview?.workspaces[n - 1];
    if (!target || (this.overview?.elsewhere ?? []).includes(target.id)) return false;
    void this.switchTo(target.id);
    return true;
  }

  async openInWindow(id: string): Promise<void> {
    const overview = this.overview;
    if (!overview) return;
    const workspace = overview.workspaces.find((w) => w.id === id);
    if (overview.active === id) {
      const fallback = fallbackWorkspace(overview, id);
      if (!(await this.switchTo(fallback, { quiet: true }))) return;
    }
    try {
      await core.openWorkspaceWindow({ id });
    } catch (error) {
      reportError(error);
      return;
    }
    const now = this.overview;
    if (now) this.prefs.applyOverview({ ...now, elsewhere: [...(now.elsewhere ?? []), id] });
    notify({
      color: "gray",
      title: `Opened ${workspace?.name ?? ""} in a new window`,
      body: null,
      autoCloseMs: DETACH_NOTICE_MS,
    });
  }

  // Creates the workspace of the New Workspace dialog and switches to it; false when nothing was made.
  async create(form: NewWorkspaceForm): Promise<boolean> {
    const overview = this.overview;
    if (!overview) return false;
    await this.prefs.flushPrefs();
    const request = draftOf(form, overview, this.prefs.getSnapshot().globalPrefs);
    if (!request) return false;
    let made: Workspace;
    try {
      made = checkObject(await core.createWorkspace(request)) as unknown as Workspace;
    } catch (error) {
      reportError(error);
      return false;
    }
    this.prefs.applyWorkspace(made);
    this.openDialog(null);
    await this.switchTo(made.id, { message: `Created ${made.name}`, customize: made.id });
    return true;
  }

  // A copy of a workspace under a free name, without the window's tabs; answers the copy's id.
  async duplicate(id: string): Promise<string | null> {
    const overview = this.overview;
    const source = overview?.workspaces.find((w) => w.id === id);
    if (!overview || !source) return null;
    const draft = {
      name: copyName(source.name, overview.workspaces),
      icon: source.icon,
      color: source.color,
      theme: source.theme,
      settings: source.settings,
      layout: source.layout ?? { panes: null, view: {} },
      startup: source.startup ?? "resume",
    };
    try {
      const made = checkObject(await core.createWorkspace({ draft, captureTabs: false })) as unknown as Workspace;
      this.prefs.applyWorkspace(made);
      return made.id;
    } catch (error) {
      reportError(error);
      return null;
    }
  }

  // Stores the window's panes and live view as the workspace's saved layout.
  async capture(id: string): Promise<void> {
    await this.prefs.flushPrefs();
    try {
      const view = this.overview?.view ?? {};
      this.prefs.applyWorkspace(checkObject(await core.captureWorkspace({ id, view })) as unknown as Workspace);
    } catch (error) {
      reportError(error);
    }
  }

  // Changes a workspace at once in the window, then in the store; the old record comes back on failure.
  async update(id: string, patch: Partial<Workspace>): Promise<boolean> {
    const old = this.overview?.workspaces.find((w) => w.id === id);
    if (!old) return false;
    this.prefs.applyWorkspace({ ...old, ...patch });
    try {
      this.prefs.applyWorkspace(checkObject(await core.updateWorkspace({ id, patch })) as unknown as Workspace);
      return true;
    } catch (error) {
      this.prefs.applyWorkspace(old);
      reportError(error);
      return false;
    }
  }

  async remove(id: string): Promise<boolean> {
    const overview = this.overview;
    if (!overview) return false;
    if (overview.active === id && !(await this.switchTo(fallbackWorkspace(overview, id), { quiet: true }))) return false;
    try {
      this.prefs.applyOverview(checkOverview(await core.deleteWorkspace({ id })));
      return true;
    } catch (error) {
      reportError(error);
      return false;
    }
  }

  async setDefault(id: string | null): Promise<void> {
    try {
      this.prefs.applyOverview(checkOverview(await core.setDefaultWorkspace({ id })));
    } catch (error) {
      reportError(error);
    }
  }

  // Moves a workspace one step, or before the one it was dropped on; answers its new position
  // (1-based) or null when nothing moved.
  async move(id: string, step: -1 | 1 | { before: string }): Promise<number | null> {
    const overview = this.overview;
    if (!overview) return null;
    const order =
      typeof step === "number" ? movedOrder(overview.workspaces, id, step) : droppedOrder(overview.workspaces, id, step.before);
    if (!order) return null;
    try {
      this.prefs.applyOverview(checkOverview(await core.reorderWorkspaces({ order })));
      return order.indexOf(id) + 1;
    } catch (error) {
      reportError(error);
      return null;
    }
  }
}
