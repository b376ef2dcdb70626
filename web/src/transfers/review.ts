// The review that runs before every transfer: the conflict preflight, the question about names that
// already exist, the question about items whose extended data a copy would lose, and the policy the
// run is given. Every transfer of the window (to the other pane, paste, drops) goes through `review`.
import type {
  Capabilities,
  ConflictInfo,
  ConflictPolicy,
  StreamLoss,
  TransferPolicy,
  TransferPreflight,
} from "../ipc/commands.gen";
import { readOutcome, type Outcome } from "../state/outcome";

export type { ConflictPolicy, TransferPolicy } from "../ipc/commands.gen";

type StreamChoice = "skip" | "copy_without_streams";

// The policy as an object: a choice per item key, a default for the rest, and the stream answers.
type PolicyObject = {
  default: ConflictPolicy;
  choices: Record<string, ConflictPolicy>;
  stream_review?: { destination: string; choices: Record<string, StreamChoice> };
};

const READ_ONLY_DESTINATION = "This destination is read-only.";
// The policy one item runs with: a bare policy for all; else its choice by location, then by name, then
// the default.
export function policyFor(policy: TransferPolicy | PolicyObject, path: string, name: string): ConflictPolicy {
  if (typeof policy === "string") return policy;
  const p = policy as PolicyObject;
  return p.choices[path] ?? p.choices[name] ?? p.default;
}

// The stream-loss items that will still be copied: an item among the conflicts counts only when its
// policy is not "skip"; the others always count.
export function affectedItems(preflight: TransferPreflight, policy: TransferPolicy | PolicyObject): StreamLoss[] {
  const conflicting = new Set(preflight.conflicts.map((c) => c.source.path));
  return preflight.stream_loss.filter(
    (item) => !conflicting.has(item.path) || policyFor(policy, item.path, item.name) !== "skip",
  );
}

// ---- the names review ------------------------------------------------------------------------------

export interface NamesRequest {
  names: string[];
  details: ConflictInfo[];
  // Display texts.
  destination: string;
  sourceLocations: string[];
  canReplace: boolean;
}

export function namesTitle(names: readonly string[]): string {
  return names.length === 1 ? `\u201c${names[0]}\u201d already exists` : `${names.length} items already exist`;
}

export function namesText(r: Pick<NamesRequest, "names" | "destination" | "canReplace">): string {
  const lead = r.names.length === 1 ? "This name is" : "These names are";
  const tail = r.canReplace
    ? "Replacing keeps the previous version in the Trash for recovery."
    : "Choose Skip or Keep Both. Recoverable replacement is unavailable here.";
  return `${lead} already used in \u201c${r.destination}\u201d. ${tail}`;
}

// "From: " and the first three sources, then how many more; null when there are none.
export function sourcesLine(sources: readonly string[]): string | null {
  if (sources.length === 0) return null;
  let line = `From: ${sources.slice(0, 3).join("; ")}`;
  if (sources.length > 3) line += `; +${sources.length - 3} entries`;
  return line;
}

interface ChoiceOption {
  value: ConflictPolicy;
  label: string;
}

// The choices offered for one conflict.
export function choiceOptions(conflict: ConflictInfo, canReplace: boolean): ChoiceOption[] {
  const out: ChoiceOption[] = [
    { value: "skip", label: "Skip" },
    { value: "keep_both", label: "Keep both" },
  ];
  if (canReplace) out.push({ value: "replace", label: "Replace; recover old version in trash" });
  if (conflict.can_merge) out.push({ value: "merge", label: "Merge missing children; preserve existing children (copy only)" });
  return out;
}

// The policy of "Apply choices": each conflict's choice by source path (Skip unless chosen otherwise).
export function appliedChoices(details: readonly ConflictInfo[], chosen: Readonly<Record<string, ConflictPolicy>>): PolicyObject {
  const choices: Record<string, ConflictPolicy> = {};
  for (const c of details) choices[c.source.path] = chosen[c.source.path] ?? "skip";
  return { choices, default: "skip" };
}

// ---- the streams review ----------------------------------------------------------------------------

export interface StreamsRequest {
  item: StreamLoss;
  destination: string;
  hasRemaining: boolean;
}

export interface StreamsAnswer {
  choice: StreamChoice;
  // The choice holds for every later item too.
  remaining: boolean;
}

// ---- the flow -------------------------------------------------------------------------------------

export interface Selection {
  tabId: string;
  path: string;
}

export interface TransferRequest {
  // The destination folder's location.
  destination: string;
  // The kind word of the run's operation id.
  prefix: "pane-transfer" | "paste" | "drop" | "native-drop";
  preflight(): Promise<TransferPreflight>;
  // `review` is the preflight's review id, so that the run acts only on targets still as reviewed.
  execute(policy: TransferPolicy, opId: string, review: string | null): Promise<unknown>;
  // Where the result is selected.
  selection?: Selection;
  onComplete?(outcome: Outcome): void;
}

export interface ReviewHost {
  capabilities(location: string): Promise<Capabilities>;
  // Resolves with the chosen policy, or null when the dialog was closed without a choice.
  askNames(request: NamesRequest): Promise<TransferPolicy | null>;
  askStreams(request: StreamsRequest): Promise<StreamsAnswer | null>;
  opId(prefix: string): string;
  // Applies the run's outcome, selecting its names in the selection's tab.
  apply(outcome: Outcome, selection: Selection | undefined): void;
  reportError(error: unknown): void;
  // The display text of a location.
  display(location: string): string;
}

function uniques(list: readonly string[]): string[] {
  return [...new Set(list)];
}

// Runs one transfer request through the review. Resolves with the run's outcome, or null when nothing
// ran (refused, abandoned or failed; failures are reported through the host).
export async function review(request: TransferRequest, host: ReviewHost): Promise<Outcome | null> {
  let preflight: TransferPreflight;
  let caps: Capabilities;
  try {
    preflight = await request.preflight();
    caps = await host.capabilities(request.destination);
  } catch (error) {
    host.reportError(error);
    return null;
  }
  if (caps.write === false) {
    host.reportError(READ_ONLY_DESTINATION);
    return null;
  }

  let policy: TransferPolicy | PolicyObject = "error";
  if (preflight.conflicts.length > 0) {
    const chosen = await host.askNames({
      names: preflight.conflicts.map((c) => c.source.name),
      details: preflight.conflicts,
      destination: host.display(request.destination),
      sourceLocations: uniques(preflight.conflicts.map((c) => host.display(c.source.path))),
      canReplace: caps.replace === true,
    });
    if (chosen === null) return null;
    policy = chosen as TransferPolicy | PolicyObject;
  }

  const affected = affectedItems(preflight, policy);
  if (affected.length > 0) {
    const object: PolicyObject = typeof policy === "string" ? { choices: {}, default: policy } : { ...(policy as PolicyObject) };
    const answers: Record<string, StreamChoice> = {};
    for (let i = 0; i < affected.length; i++) {
      const item = affected[i];
      if (answers[item.path] !== undefined) continue;
      const answer = await host.askStreams({
        item,
        destination: host.display(request.destination),
        hasRemaining: i < affected.length - 1,
      });
      if (answer === null) return null;
      answers[item.path] = answer.choice;
      if (answer.remaining) for (const later of affected.slice(i + 1)) answers[later.path] ??= answer.choice;
    }
    object.stream_review = { destination: preflight.destination, choices: answers };
    policy = object;
  }

  try {
    const outcome = readOutcome(await request.execute(policy as TransferPolicy, host.opId(request.prefix), preflight.review));
    host.apply(outcome, request.selection);
    request.onComplete?.(outcome);
    return outcome;
  } catch (error) {
    host.reportError(error);
    return null;
  }
}
