// Popup menus, the prompt, the confirmation and copyable messages.
//
// Mount <DialogHost/> once inside MantineProvider. Then, from anywhere:
//
//   showMenu({ items, x, y, owner, emptyLabel, header, alignEnd, above, onSibling, replace })
//     Opens the window's one popup menu (replacing the open one). `items` is a list of entries or a
//     promise of one ("Loading…" until it settles). Build lists with normaliseEntries(). The element
//     that opened the menu carries data-menu-anchor={owner};
//     presses on it do not close the menu, so its own click can toggle it:
//       onClick={() => (openMenuOwner() === id ? closeMenu() : showMenu({ ..., owner: id }))}
//   closeMenu(), openMenuOwner()
//   prompt({ title, label, initial, selectStem, validate, confirmLabel, onSubmit }): Promise<string | null>
//     Resolves with the trimmed text (after onSubmit is called), or null when cancelled.
//   confirm({ title, message, confirmLabel, danger, onConfirm, onCancel }): Promise<boolean>
//
// <CopyableMessage text pre/> shows a failure text that copies itself with one click.
//
// Test ids: popup-menu, popup-submenu, menu-item / menu-submenu (with data-label and data-active),
// menu-label, menu-aside; prompt-dialog, prompt-input, prompt-error, prompt-ok, prompt-cancel;
// confirm-dialog, confirm-message, confirm-ok, confirm-cancel; copyable-message, copy-announcement.
export * from "./model";
export { placeMenu, submenuOrigin, TYPE_AHEAD_MS } from "./navigation";
export { checkPrompt, initialSelection, type Validate } from "./prompt";
export { closeMenu, confirm, openMenuOwner, prompt, showMenu, type ConfirmRequest, type PromptRequest } from "./store";
export { DialogHost } from "./DialogHost";
export { MenuList } from "./PopupMenu";
export { PromptDialog } from "./PromptDialog";
export { ConfirmDialog } from "./ConfirmDialog";
export { CopyableMessage } from "./CopyableMessage";
