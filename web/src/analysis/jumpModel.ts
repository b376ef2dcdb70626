// The jump list dialog's model: the groups of the answer by the computer or server holding each
// folder, the scopes, the scope to suggest when the chosen one shows nothing, and the parts of a row
// with their highlighted ranges.
import { defaultLabel, parseLocation, targetOf } from "../servers/targets";
import { displayPath } from "../ipc/location";

export interface JumpResult {
  path: string;
  matches: [number, number][];
}

interface JumpGroup {
  key: string; // "local" or "host:" + the server target
  label: string;
  results: JumpResult[];
}

function groupKey(path: string): string {
  const target = targetOf(path);
  return target === null ? "local" : `host:${target}`;
}

function labelOf(key: string): string {
  return key === "local" ? "Local" : defaultLabel(key.slice("host:".length));
}

// The groups in order: the near server's (even empty), "local" (always), then the other servers in the
// order of their first result. `keep` is a chosen group that stays listed when it has no results.
export function groupResults(results: readonly JumpResult[], near: string | null, keep?: string): JumpGroup[] {
  const order: string[] = [];
  const nearKey = near !== null && targetOf(near) !== null ? groupKey(near) : null;
  if (nearKey) order.push(nearKey);
  if (!order.includes("local")) order.push("local");
  const byKey = new Map<string, JumpResult[]>();
  for (const r of results) {
    const key = groupKey(r.path);
    if (!order.includes(key)) order.push(key);
    byKey.set(key, [...(byKey.get(key) ?? []), r]);
  }
  if (keep && keep !== "all" && !order.includes(keep)) order.push(keep);
  return order.map((key) => ({ key, label: labelOf(key), results: byKey.get(key) ?? [] }));
}

// The scopes: "all" then every group.
export function scopes(groups: readonly JumpGroup[]): string[] {
  return ["all", ...groups.map((g) => g.key)];
}

// The rows a scope shows: every non-empty group for "all", else the chosen group.
export function shownGroups(groups: readonly JumpGroup[], scope: string): JumpGroup[] {
  if (scope === "all") return groups.filter((g) => g.results.length > 0);
  return groups.filter((g) => g.key === scope);
}

// The scope to offer when the chosen one shows nothing: none for "all", the only other non-empty group
// when there is exactly one, else "all".
export function suggestedScope(groups: readonly JumpGroup[], scope: string): string | null {
  if (scope === "all") return null;
  const others = groups.filter((g) => g.key !== scope && g.results.length > 0);
  if (others.length === 1) return others[0].key;
  return "all";
}

export function nextScope(list: readonly string[], scope: string, step: 1 | -1): string {
  const i = Math.max(0, list.indexOf(scope));
  return list[(i + step + list.length) % list.length];
}

// The path as shown: local folders without their scheme.
export { displayPath };

export interface Part {
  text: string;
  marked: boolean;
}

// Splits `text` (which starts at `offset` in the displayed path) into marked and plain pieces by the
// ranges, which count UTF-16 code units of the displayed path, as JavaScript strings do.
export function marks(text: string, offset: number, ranges: readonly [number, number][]): Part[] {
  const out: Part[] = [];
  let at = 0;
  for (const [start, end] of ranges) {
    const s = Math.max(start - offset, at);
    const e = Math.min(end - offset, text.length);
    if (e <= s) continue;
    if (s > at) out.push({ text: text.slice(at, s), marked: false });
    out.push({ text: text.slice(s, e), marked: true });
    at = e;
  }
  if (at < text.length) out.push({ text: text.slice(at), marked: false });
  return out;
}

// The three parts of a row: the server part (server folders only), the parent and the name.
export function rowParts(result: JumpResult): { server: Part[]; parent: Part[]; name: Part[] } {
  const shown = displayPath(result.path);
  const parsed = parseLocation(result.path);
  let serverEnd = 0;
  if (parsed.kind === "server")
    serverEnd = shown.indexOf("://") + 3 + (shown.slice(shown.indexOf("://") + 3).indexOf("/") + 1 || 0);
  const trimmed = shown.endsWith("/") && shown.length > 1 ? shown.slice(0, -1) : shown;
  const slash = trimmed.lastIndexOf("/");
  const nameStart = Math.max(serverEnd, slash + 1);
  return {
    server: marks(shown.slice(0, serverEnd), 0, result.matches),
    parent: marks(shown.slice(serverEnd, nameStart), serverEnd, result.matches),
    name: marks(shown.slice(nameStart), nameStart, result.matches),
  };
}

// How long a row waits before it fades in: 14 ms per row above it, at most ten rows' worth.
export function fadeDelay(index: number): number {
  return Math.min(index, 10) * 14;
}
