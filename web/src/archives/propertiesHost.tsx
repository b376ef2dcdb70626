// Opening the properties dialog from anywhere: showProperties(request); <PropertiesHost/>, mounted
// once, shows it. The dialog is a chunk of its own, loaded when first shown or when preloadProperties()
// asks for it.
import { lazyDialog } from "../menus/lazyDialog";
import type { PaneId } from "../state/types";
import type { VolumeRecord } from "./properties";

export type PropertiesRequest =
  | {
      paneId: PaneId;
      tabId: string;
      // The entry keys (a search hit's reference, else its name); none for the tab's folder itself.
      names: string[];
      // The window's error reporter, and what it does once something changed (it refreshes the tabs).
      error(e: unknown): void;
      changed(): void;
      // How the window shows a folder ("This computer › /home/u"); by default without the names of
      // saved servers.
      place?(location: string): string;
    }
  | { volume: VolumeRecord };

// `closed` runs once the dialog has closed.
export type PropertiesDialogRequest = PropertiesRequest & { closed?(): void };

const dialog = lazyDialog<PropertiesDialogRequest>(() => import("./Properties"));
export const showProperties = (request: PropertiesDialogRequest): void => dialog.show(request);
export const preloadProperties = dialog.preload;
export const PropertiesHost = dialog.Host;
