// Typing a change of folder into a terminal: the pane's folder as the terminal sees it, at the shell's
// prompt only, and after a question when the terminal runs on a server whose programs cannot be seen.
import { confirm } from "../menus/store";
import type { TabState } from "../state/types";
import type { TerminalsStore } from "./store";
import { existingView } from "./views";
import { cdCommand, sshHost, terminalPathOf, typable } from "./words";

interface ChangeFolderDeps {
  store: TerminalsStore;
  notice: (title: string, message: string) => void;
  report: (error: unknown) => void;
  // Whether a program runs in the terminal session.
  busy: (sessionId: number) => Promise<boolean>;
}

export async function changeTerminalFolder(deps: ChangeFolderDeps, tab: TabState, terminalId: string): Promise<void> {
  const { store, notice, report, busy } = deps;
  const view = existingView(terminalId);
  const live = store.live.get(terminalId);
  if (!view || !live) return;
  const folder = store.view(terminalId)?.folder || view.record.path;
  const path = terminalPathOf(tab.current_path, folder);
  if (path === null) return;
  if (!typable(path)) {
    notice("The folder cannot be typed into the terminal", "Its name holds control characters.");
    return;
  }
  const host = sshHost(folder);
  const session = live.sessionId;
  if (host !== null) {
    const ok = await confirm({
      title: "Change the terminal's folder?",
      message: `Tovrel cannot tell whether a program is running on ${host}. If one is, it receives the cd command as typed text.`,
      confirmLabel: "Change folder",
    });
    if (!ok) return;
  } else {
    try {
      if (await busy(session)) {
        notice("A program is running in the terminal", "Tovrel types cd only at the shell's prompt.");
        return;
      }
    } catch (e) {
      report(e);
      return;
    }
  }
  if (view.sessionId === session && view.type(cdCommand(path))) view.focus();
}
