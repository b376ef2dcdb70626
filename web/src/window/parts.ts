// What the window's parts are drawn from: the values of the window's hooks, gathered into one record
// that the drawing functions beside Window.tsx read.
import type { effectiveBindings } from "../prefs";
import type { PaneId } from "../state/types";
import type { useActionHost } from "./actionHost";
import type { useMainMenu } from "./mainMenu";
import type { useSplitter } from "./splitter";
import type { useCloseFlow } from "./useCloseFlow";
import type { useDialogHosts } from "./useDialogHosts";
import type { useFileFlows } from "./useFileFlows";
import type { useViewFocus } from "./useFocus";
import type { useWindowMenus } from "./useMenus";
import type { usePalette } from "./usePalette";
import type { usePaneOps } from "./usePaneOps";
import type { useShownEntries } from "./useShownEntries";
import type { useTabOps } from "./useTabs";
import type { useTerminalHooks, useWindowTerminals } from "./useTerminals";
import type { useWindowBase } from "./useWindowBase";
import type { useWindowTitle } from "./useWindowTitle";
import type { useWorkspaces } from "./useWorkspaces";

// The quick view: the tab whose entries it flips through and the entry it was asked to show.
export interface QuickShown {
  side: PaneId;
  tabId: string;
  path: string;
}

export type WindowParts = ReturnType<typeof useWindowBase> &
  ReturnType<typeof useShownEntries> &
  ReturnType<typeof useWindowTerminals> &
  ReturnType<typeof useViewFocus> &
  ReturnType<typeof usePaneOps> &
  ReturnType<typeof useTabOps> &
  ReturnType<typeof useFileFlows> &
  ReturnType<typeof useCloseFlow> &
  ReturnType<typeof useWorkspaces> &
  ReturnType<typeof useDialogHosts> &
  ReturnType<typeof usePalette> &
  ReturnType<typeof useMainMenu> &
  ReturnType<typeof useActionHost> &
  ReturnType<typeof useTerminalHooks> &
  ReturnType<typeof useWindowMenus> &
  ReturnType<typeof useWindowTitle> &
  ReturnType<typeof useSplitter> & {
    quick: QuickShown | null;
    setQuick: (quick: QuickShown | null) => void;
    bindings: ReturnType<typeof effectiveBindings>;
    actionOf: (e: KeyboardEvent | React.KeyboardEvent) => string | null;
    togglePreviewPanel: () => void;
    // The panes shown, and whether each carries its own top bar.
    sides: PaneId[];
    paneTopBars: boolean;
  };
