// Copying a failure text with one click.

export const COPY_TOOLTIP = "Click to copy";
export const COPIED_TEXT = "Copied to clipboard";
export const COPY_RESET_MS = 1500;
export const COPY_TOOLTIP_DELAY_MS = 500;

export function copyLabel(text: string): string {
  return `${text}. Copy error message`;
}

// A click copies unless the user has selected text in the page (to copy part of it themselves).
export function clickMayCopy(selection: string | null | undefined): boolean {
  return !selection;
}

// Writes the text through the web view's clipboard; false when the write failed.
export async function writeClipboard(text: string): Promise<boolean> {
  try {
    if (typeof navigator === "undefined" || !navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
