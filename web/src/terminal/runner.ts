// How the window runs a command in a tab's terminal: typed at the prompt of the active terminal when
// its shell is idle, else in a new terminal of the tab, where it waits until the shell is ready; and
// the "Run in Terminal" entry of an entry's menu (the file itself, or the targets of a project file).
import { IconPlayerPlay } from "@tabler/icons-react";
import { createElement } from "react";

import * as core from "../ipc/commands.gen";
import { opId } from "../ipc/invoke";
import type { MenuEntry } from "../menus/model";
import type { TabState } from "../state/types";
import { pendingCommands, type PendingCommands } from "./pending";
import { commandOf, hasTargets, runCommandText, runnable, splitLocation, typable, type RunnableEntry } from "./run";
import type { TerminalsStore } from "./store";
import { LOCK_FILES, targetsOf } from "./targets";
import { existingView } from "./views";
import { terminalPathOf } from "./words";
import { isLocal } from "../ipc/location";

const RUN_IN_TERMINAL = "Run in Terminal";

// What the runner needs of a terminal's view.
export interface RunView {
  readonly sessionId: number | null;
  readonly record: { path: string };
  type(text: string): boolean;
}

interface RunnerDeps {
  store: TerminalsStore;
  busy: (sessionId: number) => Promise<boolean>;
  report: (error: unknown) => void;
  // The view of a terminal, when it was shown once.
  view?: (terminalId: string) => RunView | undefined;
  pending?: PendingCommands;
  // The text of a file (the first 256 KiB).
  readText?: (location: string) => Promise<string>;
  // Which of these locations exist.
  exist?: (locations: readonly string[]) => Promise<boolean[]>;
}

// A location inside a folder location.
const childOf = (folder: string, name: string) => (folder.endsWith("/") ? folder + name : `${folder}/${name}`);

async function readText(location: string): Promise<string> {
  const answer = await core.previewText({ path: location, opId: opId("run-targets") });
  const text = (answer as { text?: unknown } | null)?.text;
  return typeof text === "string" ? text : "";
}

async function exist(locations: readonly string[]): Promise<boolean[]> {
  const answers = await core.terminalPaths({ paths: [...locations] });
  return locations.map((_, i) => answers[i] !== null && answers[i] !== undefined);
}

export function terminalRunner(deps: RunnerDeps) {
  const { store, busy, report } = deps;
  const viewOf = deps.view ?? existingView;
  const pending = deps.pending ?? pendingCommands;
  const read = deps.readText ?? readText;
  const existing = deps.exist ?? exist;

  // Runs `command` in `folder` (a location) in the tab's terminal.
  async function run(tab: TabState, folder: string, command: string): Promise<void> {
    if (!typable(command)) {
      report(new Error("This command cannot be typed into a terminal"));
      return;
    }
    // A new terminal starts in the folder; the command waits until its shell is ready.
    const inNewTerminal = () => {
      if (!tab.capabilities?.shell) return;
      pending.add(store.open(tab.id, folder, true), runCommandText(command, null));
    };
    const active = store.tab(tab.id).activeTerminalId;
    const live = active ? store.live.get(active) : undefined;
    const view = active ? viewOf(active) : undefined;
    if (!active || !live || !view || view.sessionId !== live.sessionId || live.remote) {
      inNewTerminal();
      return;
    }
    const session = live.sessionId;
    try {
      if ((await busy(session)) || view.sessionId !== session) {
        inNewTerminal();
        return;
      }
    } catch (e) {
      report(e);
      return;
    }
    const at = store.view(active)?.folder || view.record.path;
    const path = at === folder ? null : terminalPathOf(folder, at);
    const text = at === folder ? runCommandText(command, null) : path === null ? null : runCommandText(command, path);
    // A folder the shell cannot be sent to by typing (another machine, a name with control
    // characters) is reached by starting a terminal there.
    if (text === null || !typable(text.slice(0, -1)) || !view.type(text)) {
      inNewTerminal();
      return;
    }
    store.show(tab.id, "terminal", false);
  }

  // The targets of a project file, each running in the file's folder.
  async function targetEntries(tab: TabState, entry: RunnableEntry & { path: string }, folder: string): Promise<MenuEntry[]> {
    const text = await read(entry.path);
    let present = new Set<string>();
    if (entry.name === "package.json") {
      const names = LOCK_FILES.map(([n]) => n);
      const found = await existing(names.map((n) => childOf(folder, n)));
      present = new Set(names.filter((_, i) => found[i]));
    }
    return targetsOf(entry.name, text, (n) => present.has(n)).map((t) => ({
      label: t.label,
      onClick: () => void run(tab, folder, t.command).catch(report),
    }));
  }

  // The "Run in Terminal" entry for one entry of the tab: an item that runs it, a submenu of its
  // targets, or nothing when it does not run.
  function menuEntry(tab: TabState, entry: RunnableEntry & { path: string }): MenuEntry | null {
    if (!runnable(entry)) return null;
    const where = splitLocation(entry.path);
    if (!where) return null;
    const disabled = !tab.capabilities?.shell || !isLocal(entry.path);
    const icon = createElement(IconPlayerPlay, { size: 16, stroke: 1.75 });
    const command = commandOf(entry);
    if (command !== null)
      return { label: RUN_IN_TERMINAL, icon, disabled, onClick: () => void run(tab, where.folder, command).catch(report) };
    if (!hasTargets(entry)) return null;
    if (disabled) return { type: "submenu", label: RUN_IN_TERMINAL, icon, disabled, items: [] };
    const items = targetEntries(tab, entry, where.folder);
    // The submenu shows a failure when it opens; unopened, the failure is not an error of the page.
    items.catch(() => undefined);
    return { type: "submenu", label: RUN_IN_TERMINAL, icon, items };
  }

  return { run, menuEntry };
}
