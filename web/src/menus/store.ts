// The window's one open menu and its two small dialogs, driven from anywhere through plain functions;
// <DialogHost/> (mounted once) draws them.
import type { ReactNode } from "react";

import type { MenuRequest } from "./model";
import type { Validate } from "./prompt";

export interface PromptRequest {
  title: ReactNode;
  label?: ReactNode;
  initial?: string;
  selectStem?: boolean;
  validate?: Validate;
  confirmLabel?: string;
  onSubmit?: (text: string) => void;
}

export interface ConfirmRequest {
  title: ReactNode;
  message: ReactNode;
  confirmLabel?: string;
  danger?: boolean;
  onConfirm?: () => void;
  onCancel?: () => void;
}

interface OpenPrompt extends PromptRequest {
  id: number;
  resolve: (text: string | null) => void;
}

interface OpenConfirm extends ConfirmRequest {
  id: number;
  resolve: (confirmed: boolean) => void;
}

interface DialogState {
  menu: (MenuRequest & { id: number }) | null;
  prompt: OpenPrompt | null;
  confirm: OpenConfirm | null;
}

let state: DialogState = { menu: null, prompt: null, confirm: null };
let counter = 0;
const listeners = new Set<() => void>();

function set(next: Partial<DialogState>): void {
  state = { ...state, ...next };
  for (const listener of listeners) listener();
}

export function subscribeDialogs(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function dialogState(): DialogState {
  return state;
}

// Opens a menu, replacing the open one. A request with an empty list shows nothing (and closes the open
// menu).
export function showMenu(request: MenuRequest): void {
  if (Array.isArray(request.items) && request.items.length === 0) {
    closeMenu();
    return;
  }
  counter += 1;
  set({ menu: { ...request, id: counter } });
}

export function closeMenu(): void {
  if (state.menu) set({ menu: null });
}

// The owner of the open menu, so that the element that opened it can toggle it.
export function openMenuOwner(): string | null {
  return state.menu?.owner ?? null;
}

export function movedMenu(x: number, y: number): void {
  if (state.menu) set({ menu: { ...state.menu, x, y } });
}

// Asks for one line of text; resolves with the trimmed text, or null when cancelled.
export function prompt(request: PromptRequest): Promise<string | null> {
  state.prompt?.resolve(null);
  return new Promise((resolve) => {
    counter += 1;
    set({ prompt: { ...request, id: counter, resolve } });
  });
}

export function finishPrompt(id: number, text: string | null): void {
  const open = state.prompt;
  if (!open || open.id !== id) return;
  set({ prompt: null });
  open.resolve(text);
  if (text !== null) open.onSubmit?.(text);
}

// Asks a yes-or-no question; resolves with true when confirmed.
export function confirm(request: ConfirmRequest): Promise<boolean> {
  state.confirm?.resolve(false);
  return new Promise((resolve) => {
    counter += 1;
    set({ confirm: { ...request, id: counter, resolve } });
  });
}

export function finishConfirm(id: number, confirmed: boolean): void {
  const open = state.confirm;
  if (!open || open.id !== id) return;
  if (confirmed) {
    set({ confirm: null });
    open.resolve(true);
    open.onConfirm?.();
  } else {
    open.onCancel?.();
    set({ confirm: null });
    open.resolve(false);
  }
}
