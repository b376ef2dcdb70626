// The window's parts by concern. Every part starts from the window's ground (`WindowBase`: the state, the
// stores, the preferences, the file views); beside it the window keeps four records, each with its own
// type and made by its own hook (the terminals' in two steps, since what their views ask of the window
// needs the actions): the panes and their tabs (`PaneParts`), the terminals (`TerminalParts`), the
// flows that change files with the dialogs they open (`FlowParts`), and the actions with the places they
// are reached from (`ActionParts`). A hook or a drawing function takes the records it reads, or by name
// the few values it reads of them.
import type { ActionHostParts } from "./actionHost";
import type { MainMenu } from "./mainMenu";
import type { Splitter } from "./splitter";
import type { CloseFlowParts } from "./useCloseFlow";
import type { DialogHosts } from "./useDialogHosts";
import type { FileFlows } from "./useFileFlows";
import type { ViewFocus } from "./useFocus";
import type { WindowMenus } from "./useMenus";
import type { Palette } from "./usePalette";
import type { PaneOps } from "./usePaneOps";
import type { ShownEntries } from "./useShownEntries";
import type { TabOps } from "./useTabs";
import type { TerminalHooks, WindowTerminals } from "./useTerminals";
import type { WindowBase } from "./useWindowBase";
import type { WindowTitle } from "./useWindowTitle";
import type { WorkspaceParts } from "./useWorkspaces";
import type { effectiveBindings } from "../prefs";
import type { PaneId } from "../state/types";
import type { Live } from "./live";

export type { WindowBase } from "./useWindowBase";

// The quick view: the tab whose entries it flips through and the entry it was asked to show.
export interface QuickShown {
  side: PaneId;
  tabId: string;
  path: string;
}

// The panes shown, whether each carries its own top bar, and the splitter between them.
interface PaneLayout {
  sides: PaneId[];
  paneTopBars: boolean;
  splitter: Splitter;
}

// The panes and their tabs: the entries each tab shows, the focus, what the panes are offered, the tabs'
// operations, the active tab with the window's title, and the panes' layout with the splitter.
export type PaneParts = ShownEntries & ViewFocus & PaneOps & TabOps & WindowTitle & PaneLayout;

// The terminals of the tabs, and what their views ask of the window.
type TerminalParts = WindowTerminals & TerminalHooks;

// The quick view shown, if any.
interface QuickViewState {
  quick: QuickShown | null;
  setQuick: (quick: QuickShown | null) => void;
}

// The flows that change files (undo, the trash, renames, transfers, drops), closing the window, the
// workspace, the dialog hosts and the quick view.
export type FlowParts = FileFlows & CloseFlowParts & WorkspaceParts & DialogHosts & QuickViewState;

// How keys are bound now.
interface KeyBindings {
  bindings: ReturnType<typeof effectiveBindings>;
  actionOf: (e: KeyboardEvent | React.KeyboardEvent) => string | null;
  // The same, as the window binds keys now, for handlers made once.
  actionOfRef: Live<(e: KeyboardEvent) => string | null>;
  togglePreviewPanel: () => void;
}

// The actions: their host and the actions bound to a pane, the keys' bindings, the command palette, the
// main menu and the menus of the views, top bars and tab strips.
export type ActionParts = ActionHostParts & KeyBindings & Palette & MainMenu & WindowMenus;

export interface WindowParts {
  base: WindowBase;
  panes: PaneParts;
  terminals: TerminalParts;
  flows: FlowParts;
  actions: ActionParts;
}

// The names the records share, each record against those before it.
type Shared<T extends readonly object[], Seen extends PropertyKey = never> = T extends readonly [
  infer H extends object,
  ...infer R extends readonly object[],
]
  ? Extract<keyof H, Seen> | Shared<R, Seen | keyof H>
  : never;
type Joined<T extends readonly object[]> = T extends readonly [infer H, ...infer R extends readonly object[]]
  ? H & Joined<R>
  : unknown;

// The records of a part's hooks as one record. A name that two of them give is a type error here (the
// answer then names it), never a value silently overwritten.
export function joined<T extends readonly object[]>(
  ...records: T
): [Shared<T>] extends [never] ? Joined<T> : { namedTwice: Shared<T> } {
  return Object.assign({}, ...records);
}
