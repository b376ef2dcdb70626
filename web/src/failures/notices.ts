// The window-wide notices about failures: unhandled errors, items a file-changing command could not
// process, and workspaces that could not be read.
import type { ReactNode } from "react";

import { normalise } from "../ipc/failure";

interface NoticeAction {
  label: string;
  onClick: () => void;
  // The action hides the notice itself when it succeeds; otherwise a click hides it at once.
  keepsOpen?: boolean;
}

export interface Notice {
  color: "red" | "yellow" | "gray";
  title: string;
  // Preformatted and copyable.
  body: string | null;
  // 0: stays until dismissed.
  autoCloseMs: number;
  action?: NoticeAction;
  // A second button, after the first.
  secondAction?: NoticeAction;
  thirdAction?: NoticeAction;
  // A plain line under the title (not copyable, unlike the body).
  detail?: ReactNode;
  // Work is under way (a spinner instead of the icon).
  loading?: boolean;
  // A picture of its own in place of the coloured icon (the update notice shows the update mark).
  picture?: ReactNode;
}

const ERROR_NOTICE_MS = 7000;
const ITEM_ERRORS_NOTICE_MS = 9000;
const WORKSPACE_ERRORS_NOTICE_MS = 10000;
const ITEM_ERRORS_SHOWN = 5;

// Any failure a caller does not handle itself.
export function errorNotice(error: unknown): Notice {
  const text = normalise(error).message;
  return {
    color: "red",
    title: "Something went wrong",
    body: text.startsWith("Error: ") ? text.slice(7) : text,
    autoCloseMs: ERROR_NOTICE_MS,
  };
}

// The per-item errors of a file-changing command; none when there are none.
export function itemErrorsNotice(errors: readonly string[]): Notice | null {
  if (errors.length === 0) return null;
  return {
    color: "red",
    title: errors.length === 1 ? "An item could not be processed" : `${errors.length} items could not be processed`,
    body: errors.slice(0, ITEM_ERRORS_SHOWN).join("\n"),
    autoCloseMs: ITEM_ERRORS_NOTICE_MS,
  };
}

// Shown once when the workspace overview starts reporting errors.
export function workspaceErrorsNotice(showDetails: () => void): Notice {
  return {
    color: "yellow",
    title: "Some workspaces could not be read",
    body: null,
    autoCloseMs: WORKSPACE_ERRORS_NOTICE_MS,
    action: { label: "Show details", onClick: showDetails },
  };
}
