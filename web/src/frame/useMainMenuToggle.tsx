// The header bar's main menu: the hook that opens and closes it under its button, built from the latest
// props and preferences each time it opens, and registered as the window's main-menu toggle.
import { Stack } from "@mantine/core";
import { useCallback, useEffect, useRef, type RefObject } from "react";

import { closeMenu, showMenu } from "../menus";
import { dialogState } from "../menus/store";
import type { PrefsContextValue } from "../prefs";
import { PALETTES, paletteById, type Scheme } from "../theme/palettes";
import { InterfaceScaleControl, PaletteSwatch, StyleChoices } from "../theme/controls";
import { registerMainMenuToggle } from "./anchors";
import { MAIN_MENU_OWNER, mainMenuPlace } from "./frame";
import { mainMenuEntries, themeSubmenu } from "./mainMenu";
import type { HeaderBarProps } from "./HeaderBar";

interface MainMenuInputs {
  props: HeaderBarProps;
  prefs: PrefsContextValue["prefs"];
  shortcut: (action: string) => string;
  scheme: Scheme;
  setPrefs: PrefsContextValue["setPrefs"];
}

export function useMainMenuToggle(inputs: MainMenuInputs): [RefObject<HTMLButtonElement>, () => void] {
  const menuButton = useRef<HTMLButtonElement>(null);
  // The latest props and preferences for the menu, which is built when it opens.
  const latest = useRef(inputs);
  latest.current = inputs;

  const toggleMainMenu = useCallback(() => {
    if (dialogState().menu?.owner === MAIN_MENU_OWNER) {
      closeMenu();
      return;
    }
    const button = menuButton.current;
    if (!button) return;
    const { props: p, prefs: current, shortcut: shortcutOf, scheme: shown, setPrefs: set } = latest.current;
    const palette = paletteById(current.palette);
    const items = mainMenuEntries(
      {
        ...p.menu,
        theme: themeSubmenu(
          PALETTES.map((choice) => ({
            id: choice.id,
            name: choice.name,
            swatch: <PaletteSwatch palette={choice} scheme={shown} />,
          })),
          palette.id,
          (id) => set({ palette: id }),
        ),
        commandBar: { placement: current.commandBar, choose: (placement) => set({ commandBar: placement }) },
        quit: p.onQuit,
      },
      shortcutOf,
    );
    const place = mainMenuPlace(button.getBoundingClientRect());
    showMenu({
      items,
      x: place.x,
      y: place.y,
      alignEnd: place.alignEnd,
      owner: MAIN_MENU_OWNER,
      header: (
        <Stack gap={10} data-testid="main-menu-header">
          <StyleChoices />
          <InterfaceScaleControl />
        </Stack>
      ),
      replace: () => {
        const el = menuButton.current;
        if (!el || !el.isConnected) return null;
        const again = mainMenuPlace(el.getBoundingClientRect());
        return { x: again.x, y: again.y };
      },
    });
  }, []);

  useEffect(() => {
    registerMainMenuToggle(toggleMainMenu);
    return () => registerMainMenuToggle(null);
  }, [toggleMainMenu]);

  return [menuButton, toggleMainMenu];
}
