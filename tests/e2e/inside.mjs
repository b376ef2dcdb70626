// Runs the end-to-end flows, in order, against the window; started by run.mjs as the first process of
// a network and process namespace of the tests' own, so that nothing outside can reach the automation
// ports and nothing it starts outlives it. Talks to run.mjs on its standard input and output in lines
// that begin with "@@"; every other line is a check's result.
import fs from "node:fs";
import readline from "node:readline";

import { cleanup, newSession, press, sleep, sockets, startDriver, startXvfb, tally, until } from "./harness.mjs";
import analysis from "./flows/analysis.mjs";
import archives from "./flows/archives.mjs";
import reductions from "./flows/reductions.mjs";
import browsing from "./flows/browsing.mjs";
import clipboard from "./flows/clipboard.mjs";
import commandChannel from "./flows/commands.mjs";
import connectDialog from "./flows/connect.mjs";
import dragIn from "./flows/drag_in.mjs";
import failureExplanations from "./flows/failures.mjs";
import handOff from "./flows/handoff.mjs";
import isolation from "./flows/isolation.mjs";
import entryMenus from "./flows/menus.mjs";
import navigation from "./flows/navigation.mjs";
import opening from "./flows/open.mjs";
import pageEnds from "./flows/page_ends.mjs";
import palettes from "./flows/palettes.mjs";
import preferences from "./flows/preferences.mjs";
import previews from "./flows/previews.mjs";
import renaming from "./flows/rename.mjs";
import runInTerminal from "./flows/run_in_terminal.mjs";
import searching from "./flows/search.mjs";
import sidebar from "./flows/sidebar.mjs";
import sshRemote from "./flows/ssh.mjs";
import sshSearching from "./flows/ssh_search.mjs";
import tabs from "./flows/tabs.mjs";
import terminals from "./flows/terminals.mjs";
import terminalPanel from "./flows/terminal_panel.mjs";
import trash from "./flows/trash.mjs";
import transfers from "./flows/transfers.mjs";
import watching from "./flows/watching.mjs";
import windowAndPage from "./flows/window.mjs";
import actions from "./flows/actions.mjs";
import workspaces from "./flows/workspaces.mjs";
import gaps from "./flows/gaps.mjs";

// Each flow starts where the one before left the window.
const flows = [
  isolation,
  windowAndPage,
  commandChannel,
  navigation,
  tabs,
  preferences,
  watching,
  dragIn,
  palettes,
  sidebar,
  failureExplanations,
  trash,
  renaming,
  entryMenus,
  transfers,
  clipboard,
  browsing,
  opening,
  workspaces,
  actions,
  analysis,
  archives,
  reductions,
  previews,
  searching,
  sshRemote,
  connectDialog,
  pageEnds,
  // Restarts the window.
  terminals,
  terminalPanel,
  sshSearching,
  // Ends with the window closed.
  handOff,
  // Starts a window again.
  runInTerminal,
  gaps,
];

// TOVREL_E2E_FLOWS="palettes,menus" runs only the named flows (by function name) after the two that set
// the window up; a developer's shortcut while working on one flow. The test always runs them all.
function chosen(all) {
  const only = (process.env.TOVREL_E2E_FLOWS ?? "").split(",").filter(Boolean);
  if (only.length === 0) return all;
  const unknown = only.filter((name) => !all.some((f) => f.name === name));
  if (unknown.length > 0) throw new Error(`no flow named ${unknown.join(", ")}`);
  return all.filter((f, i) => i < 2 || only.includes(f.name));
}

// Whole-run limit, below the test's own time-out so that the clean-up and the report still happen.
const RUN_LIMIT = 1_380_000;

if (process.pid !== 1 || !process.env.TOVREL_E2E_MARKER) {
  console.error("inside.mjs runs only in the namespace that tests/e2e/run.mjs makes for it");
  process.exit(2);
}

// Questions to run.mjs, answered one line each.
const answers = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();
async function askOutside(kind, question) {
  console.log(`@@${kind} ${JSON.stringify(question)}`);
  const { value, done } = await answers.next();
  if (done || !value.startsWith(`@@${kind} `)) throw new Error(`run.mjs answered ${JSON.stringify(value)}`);
  return JSON.parse(value.slice(kind.length + 3));
}

// A flow whose check failed may leave a dialog open (a quick view with unsaved edits, say); the next
// flow starts without it, so that one failure does not fail every later check that needs the window.
async function closeDialogs(t) {
  for (let round = 0; round < 5; round++) {
    let open;
    try {
      open = await t.session.run(`
        if (!document.querySelector('.mantine-Modal-root')) return null;
        const ok = document.querySelector('[data-testid="confirm-ok"]');
        if (ok) ok.click();
        return ok ? 'confirmed' : 'open';
      `);
    } catch {
      return;
    }
    if (open === null) return;
    if (open === "open") await press(t.session, "Escape");
    await sleep(300);
  }
}

async function main() {
  console.log(`@@namespace ${JSON.stringify(fs.readlinkSync("/proc/self/ns/net"))}`);
  const display = await startXvfb();
  await startDriver(display);
  const t = { display, askOutside, session: await newSession() };
  t.firstSockets = await until("the window's hand-off socket", () => (sockets().length === 1 ? sockets() : null));
  t.firstPid = Number(t.firstSockets[0].split(".")[0]);
  for (const flow of chosen(flows)) {
    await closeDialogs(t);
    const started = Date.now();
    await flow(t);
    console.log(`     the ${flow.name} flow took ${Math.round((Date.now() - started) / 1000)} s`);
  }
  await t.session.close();
}

let finished = false;
function finish(problem) {
  if (finished) return;
  finished = true;
  if (problem) {
    tally.failed += 1;
    console.log(`FAIL harness: ${problem}`);
  }
  cleanup();
  console.log(`@@tally ${JSON.stringify(tally)}`);
  process.exit(tally.failed === 0 ? 0 : 1);
}

for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) process.on(signal, () => finish(`stopped by ${signal}`));
setTimeout(() => finish(`the run took more than ${RUN_LIMIT / 1000} s`), RUN_LIMIT);
main().then(
  () => finish(),
  (e) => finish(e.stack ?? String(e)),
);
