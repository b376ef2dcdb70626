// The trash as the sidebar shows it: its place and name, whether a folder lies in it, and emptying it.
import { reportError } from "../failures";
import { callCommand, type CallArgs, type CommandName } from "../ipc/commands.gen";
import { checkObject } from "../ipc/checks";
import type { BackendStore } from "../listing/backend";
import { confirm, type ConfirmRequest } from "../menus/store";
import type { AppState, AppUpdate } from "../state/types";
import { readCustomisation } from "./bookmarks";
import { isPrefix, readSidebarData } from "./data";

export const DEFAULT_TRASH_NAME = "Trash";

export interface TrashPlace {
  // The trash folder's location.
  path: string;
  // Its name in the sidebar (the user's own name for it when renamed).
  name: string;
}

// The trash place of the `sidebar` answer, named as the sidebar shows it; none when there is no trash.
export function trashPlace(side: unknown, sidebarPlaces?: unknown): TrashPlace | null {
  const place = readSidebarData(side).places.find((p) => p.kind === "trash");
  if (!place) return null;
  const own = readCustomisation(sidebarPlaces).names[place.path];
  return { path: place.path, name: own ?? (place.name.trim() !== "" ? place.name : DEFAULT_TRASH_NAME) };
}

export function trashName(place: TrashPlace | null): string {
  return place?.name ?? DEFAULT_TRASH_NAME;
}

// Whether a folder is the trash folder or lies inside it.
export function inTrash(location: string, place: TrashPlace | null): boolean {
  return place !== null && isPrefix(place.path, location);
}

// What emptying the trash needs of the window; the file commands need more (fileops/flows.ts).
export interface TrashHost {
  // A command of the catalogue (the window's is callCommand).
  call<K extends CommandName>(command: K, ...args: CallArgs<K>): Promise<unknown>;
  // Applies a state answer of the core to the mirror.
  apply(state: AppState | AppUpdate): void;
  confirm(request: ConfirmRequest): Promise<boolean>;
  reportError(error: unknown): void;
}

export async function emptyTrash(host: TrashHost, name: string): Promise<void> {
  const yes = await host.confirm({
    title: `Empty the ${name}?`,
    message: `All items in the ${name} will be permanently deleted.`,
    confirmLabel: `Empty ${name}`,
    danger: true,
  });
  if (!yes) return;
  try {
    host.apply(checkObject(await host.call("empty_trash")) as unknown as AppUpdate);
  } catch (error) {
    host.reportError(error);
  }
}

// "Empty <trash name>" of the sidebar: the trash emptied after its confirmation.
export function windowEmptyTrash(store: BackendStore, name: string): Promise<void> {
  return emptyTrash(
    {
      call: callCommand,
      apply: (state) => store.applySnapshot(state),
      confirm,
      reportError,
    },
    name,
  );
}
