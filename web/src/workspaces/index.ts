// Workspaces in the window: the chip and its menu, the New Workspace dialog, the workspace manager and
// the controller behind them.
//
//   const workspaces = new WorkspaceController(prefsStore, { replaceState: (s) => backend.setApp(s) });
//   <HeaderBar workspace={<WorkspaceChip controller={workspaces} />} … />
//   <WorkspaceDialogs controller={workspaces} />
//   workspaceAction(workspaces, action, open)   the keyboard actions workspaces, newWorkspace,
//                                               manageWorkspaces, resetWorkspace, workspace1..9
export * from "./model";
export { WorkspaceController, type WorkspaceDialog, type WorkspaceWindow } from "./controller";
export {
  mainMenuWorkspaceEntry,
  openWorkspaceMenu,
  preloadWorkspaceManager,
  WorkspaceChip,
  WorkspaceDialogs,
  WorkspaceIcon,
} from "./WorkspaceUi";
export { workspaceAction } from "./actions";
