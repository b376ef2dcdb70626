// The rules of the one-line prompt: what is selected when it opens and when it may be submitted.

export type Validate = (text: string) => string | null | undefined;

interface PromptCheck {
  // The validation message to show, if any.
  message: string | null;
  canSubmit: boolean;
}

// The text is validated once trimmed; a blank text shows no message but cannot be submitted.
export function checkPrompt(text: string, validate?: Validate): PromptCheck {
  const trimmed = text.trim();
  if (trimmed === "") return { message: null, canSubmit: false };
  const message = validate?.(trimmed) || null;
  return { message, canSubmit: message === null };
}

// The selection made when the field takes the focus: with selectStem the part before the first "."
// that is not the first character (everything when there is none), else everything.
export function initialSelection(text: string, selectStem: boolean): [number, number] {
  if (!selectStem) return [0, text.length];
  const dot = text.indexOf(".", 1);
  return [0, dot < 0 ? text.length : dot];
}

export const PROMPT_FOCUS_DELAY_MS = 30;
