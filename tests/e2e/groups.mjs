// The window test's groups (groups.json): each group is a ctest test of its own, with its own X server,
// driver, window and namespaces, so that ctest runs groups side by side. A group runs the setup flows
// and then its own flows, in the order listed; each flow starts where the one before it in its group
// left the window. The group marked "rest" also runs every flow of flows/ that no group names, in the
// order of their file names, so that a new flow runs without being placed.
//
// Flows are named by their file name without ".mjs"; TOVREL_E2E_FLOWS also takes a flow's function name.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const flowsDir = path.join(here, "flows");
const plan = JSON.parse(fs.readFileSync(path.join(here, "groups.json"), "utf8"));

// Every flow of flows/ as { file, name }: its file name without ".mjs" and its function's name.
function allFlows() {
  return fs
    .readdirSync(flowsDir)
    .filter((f) => f.endsWith(".mjs"))
    .sort()
    .map((f) => {
      const text = fs.readFileSync(path.join(flowsDir, f), "utf8");
      const name = /^export default async function (\w+)/m.exec(text)?.[1] ?? null;
      return { file: f.slice(0, -4), name };
    });
}

// The flows a group runs after the setup flows, by file; without a group, every group's in turn.
function groupFlows(group, all) {
  if (group === null) return plan.groups.flatMap((g) => groupFlows(g.name, all));
  const g = plan.groups.find((x) => x.name === group);
  if (!g) throw new Error(`no window test group named ${group} (groups.json names ${plan.groups.map((x) => x.name).join(", ")})`);
  const placed = new Set([...plan.setup, ...plan.groups.flatMap((x) => x.flows)]);
  const rest = g.rest ? all.map((f) => f.file).filter((f) => !placed.has(f)) : [];
  return [...g.flows, ...rest];
}

// The flow files a run of `group` (null: every group) runs, setup flows first. TOVREL_E2E_FLOWS
// ("palettes,entryMenus") keeps only the named flows after the setup ones: a developer's shortcut while
// working on one flow, which leaves a group without any of them nothing to run (an empty list).
export function planned(group, only = process.env.TOVREL_E2E_FLOWS ?? "") {
  const all = allFlows();
  for (const f of [...plan.setup, ...plan.groups.flatMap((x) => x.flows)]) {
    if (!all.some((x) => x.file === f)) throw new Error(`groups.json names ${f}, which flows/ does not hold`);
  }
  const flows = groupFlows(group, all);
  const wanted = only.split(",").filter(Boolean);
  if (wanted.length === 0) return [...plan.setup, ...flows];
  const unknown = wanted.filter((w) => !all.some((f) => f.file === w || f.name === w));
  if (unknown.length > 0) throw new Error(`no flow named ${unknown.join(", ")}`);
  const named = (file) => wanted.some((w) => w === file || w === all.find((f) => f.file === file).name);
  const kept = flows.filter(named);
  if (kept.length > 0) return [...plan.setup, ...kept];
  // Only setup flows named: the first group runs them.
  return plan.setup.some(named) && (group === null || group === plan.groups[0].name) ? plan.setup : [];
}
