// Mount once near the root of the window (inside MantineProvider). It draws the open popup menu, the
// prompt and the confirmation requested through showMenu(), prompt() and confirm() of ./store, and closes
// the menu on a press outside every menu (except on the element that opened it), when the window loses
// the focus, and on a resize that the request cannot follow.
import { Portal } from "@mantine/core";
import { useEffect, useSyncExternalStore } from "react";

import { ConfirmDialog } from "./ConfirmDialog";
import { MenuList } from "./PopupMenu";
import { PromptDialog } from "./PromptDialog";
import { closeMenu, dialogState, finishConfirm, finishPrompt, movedMenu, subscribeDialogs } from "./store";

export function DialogHost() {
  const { menu, prompt, confirm } = useSyncExternalStore(subscribeDialogs, dialogState);

  useEffect(() => {
    if (!menu) return;
    const owner = menu.owner;
    const onPress = (event: PointerEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest("[data-popup-menu]")) return;
      const anchor = target?.closest("[data-menu-anchor]");
      if (owner !== undefined && anchor?.getAttribute("data-menu-anchor") === owner) return;
      closeMenu();
    };
    const onBlur = () => closeMenu();
    const onResize = () => {
      const next = menu.replace?.();
      if (next) movedMenu(next.x, next.y);
      else closeMenu();
    };
    document.addEventListener("pointerdown", onPress, true);
    window.addEventListener("blur", onBlur);
    window.addEventListener("resize", onResize);
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("resize", onResize);
    };
  }, [menu]);

  return (
    <>
      {menu && (
        <Portal>
          <MenuList
            key={menu.id}
            items={menu.items}
            x={menu.x}
            y={menu.y}
            emptyLabel={menu.emptyLabel}
            header={menu.header}
            alignEnd={menu.alignEnd}
            above={menu.above}
            autofocus
            onCloseAll={closeMenu}
            onSibling={menu.onSibling}
          />
        </Portal>
      )}
      <PromptDialog
        key={prompt ? `prompt-${prompt.id}` : "prompt"}
        opened={prompt !== null}
        title={prompt?.title}
        label={prompt?.label}
        initial={prompt?.initial}
        selectStem={prompt?.selectStem}
        validate={prompt?.validate}
        confirmLabel={prompt?.confirmLabel}
        onSubmit={(text) => prompt && finishPrompt(prompt.id, text)}
        onCancel={() => prompt && finishPrompt(prompt.id, null)}
      />
      <ConfirmDialog
        key={confirm ? `confirm-${confirm.id}` : "confirm"}
        opened={confirm !== null}
        title={confirm?.title}
        message={confirm?.message}
        confirmLabel={confirm?.confirmLabel}
        danger={confirm?.danger}
        onConfirm={() => confirm && finishConfirm(confirm.id, true)}
        onCancel={() => confirm && finishConfirm(confirm.id, false)}
      />
    </>
  );
}
