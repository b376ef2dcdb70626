// The records of the core's live model of the window, as the page mirrors them. They are records of the
// command catalogue, declared in the generated command module; this is their page-wide name.
export type {
  ActiveTab,
  AppState,
  AppUpdate,
  Capabilities,
  ClipboardChange,
  ClipboardMark,
  Crumb,
  FileMeta,
  PaneAnswer,
  PaneId,
  PaneState,
  TabDelta,
  TabRef,
  TabState,
} from "../ipc/commands.gen";
