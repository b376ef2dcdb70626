// Where the Preferences dialog is mounted and how it is opened. The dialog is a chunk of its own,
// loaded the first time it is shown (or when preloaded).
import { lazy, Suspense } from "react";

import { dialogSlot } from "../menus/slot";

interface SettingsRequest {
  page?: string;
  closed?(): void;
}

const slot = dialogSlot<SettingsRequest>();
const load = () => import("./Settings");
const SettingsDialog = lazy(load);

export function showSettings(page?: string, closed?: () => void): void {
  slot.show({ page, closed });
}

// Fetches the dialog's code ahead of its first use; failures surface when it is shown.
export function preloadSettings(): void {
  void load().catch(() => undefined);
}

// The main menu's entries that open the dialog: "Preferences", "Keyboard Shortcuts", "About Tovrel".
export function settingsMenuActions(closed?: () => void): { preferences(): void; shortcuts(): void; about(): void } {
  return {
    preferences: () => showSettings("general", closed),
    shortcuts: () => showSettings("keyboard", closed),
    about: () => showSettings("about", closed),
  };
}

export function SettingsHost(p: { onManageWorkspaces?(): void; onCheckUpdates?(): void }) {
  const request = slot.useCurrent();
  if (!request) return null;
  const manage = p.onManageWorkspaces
    ? () => {
        slot.close();
        p.onManageWorkspaces!();
      }
    : undefined;
  const updates = p.onCheckUpdates
    ? () => {
        slot.close();
        p.onCheckUpdates!();
      }
    : undefined;
  return (
    <Suspense fallback={null}>
      <SettingsDialog
        key={request.id}
        page={request.page}
        onClose={() => slot.close()}
        onManageWorkspaces={manage}
        onCheckUpdates={updates}
      />
    </Suspense>
  );
}
