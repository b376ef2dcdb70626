// The keyboard actions of workspaces.
import type { WorkspaceController } from "./controller";

// Runs a workspace action; false when `action` is not one (or there is nothing to do).
export function workspaceAction(
  controller: WorkspaceController,
  action: string,
  openMenu: () => void,
  activeId: string | null,
): boolean {
  switch (action) {
    case "workspaces":
      openMenu();
      return true;
    case "newWorkspace":
      controller.openDialog({ kind: "new" });
      return true;
    case "manageWorkspaces":
      controller.openDialog({ kind: "manager", select: null });
      return true;
    case "resetWorkspace":
      if (activeId === null) return false;
      void controller.switchTo(activeId, { reset: true });
      return true;
  }
  const m = /^workspace([1-9])$/.exec(action);
  return m ? controller.switchToNumber(Number(m[1])) : false;
}
