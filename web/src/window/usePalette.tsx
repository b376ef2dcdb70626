// The command palette: whether it is open, and the commands it lists when it opens (the actions bound
// to the active pane with their shortcuts, the operations' history and the workspaces to switch to).
import { useCallback, useMemo, useRef, useState } from "react";

import { CommandPalette, paletteCommands, type PaletteWorkspace } from "../actions";
import { PaletteTypeAhead } from "../actions/paletteTypeAhead";
import { shortcutLabel, type WorkspaceOverview } from "../prefs";
import type { WindowParts } from "./parts";

export function usePalette(focusActive: () => void) {
  const [paletteOpen, setPaletteOpen] = useState(false);
  // Keys typed from the moment the palette is asked for are its own, also before its field is drawn.
  const [typeAhead] = useState(() => new PaletteTypeAhead());
  const closePalette = useCallback(() => {
    typeAhead.end();
    setPaletteOpen(false);
    focusActive();
  }, [typeAhead, focusActive]);
  const openPalette = useCallback(() => {
    typeAhead.start(closePalette);
    setPaletteOpen(true);
  }, [typeAhead, closePalette]);
  const paletteCommandsNow = useRef<() => ReturnType<typeof paletteCommands>>(() => []);
  const palette = useMemo(
    () => (
      <CommandPalette
        opened={paletteOpen}
        onClose={closePalette}
        commands={() => paletteCommandsNow.current()}
        typeAhead={typeAhead}
      />
    ),
    [paletteOpen, closePalette, typeAhead],
  );
  return { paletteOpen, openPalette, palette, paletteCommandsNow };
}

export type Palette = ReturnType<typeof usePalette>;

// The palette's commands as the window is drawn now.
export function paletteCommandsOf({ base, flows, actions }: WindowParts) {
  const { active, prefsStore } = base;
  const { transfers, workspaces } = flows;
  const { bindFor, bindings } = actions;
  return () =>
    paletteCommands(
      bindFor(active),
      (id) => shortcutLabel(bindings, id),
      () => transfers.openHistory(),
      paletteWorkspaces(prefsStore.getSnapshot().workspaces, (id) => void workspaces.switchTo(id)),
    );
}

// The workspaces the palette switches to, in the store's order: not the active one, nor one open in
// another window.
function paletteWorkspaces(overview: WorkspaceOverview | null | undefined, switchTo: (id: string) => void): PaletteWorkspace[] {
  if (!overview) return [];
  const elsewhere = new Set(overview.elsewhere ?? []);
  return overview.workspaces.map((w) => ({
    id: w.id,
    name: w.name,
    enabled: w.id !== overview.active && !elsewhere.has(w.id),
    run: () => switchTo(w.id),
  }));
}
