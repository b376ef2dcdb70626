// The answer of every file-changing command: the update of the tabs it touched, the names it created or
// changed, and the per-item errors (the command as a whole succeeded).
import type { Outcome } from "../ipc/commands.gen";
import { checkObject } from "../ipc/checks";
import type { AppUpdate } from "./types";

export type { Outcome } from "../ipc/commands.gen";

export function readOutcome(value: unknown): Outcome {
  const o = checkObject(value);
  const state = checkObject(o.state) as unknown as AppUpdate;
  const texts = (v: unknown) => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);
  return { state, names: texts(o.names), errors: texts(o.errors) };
}
