// Runs the end-to-end flows of one group (groups.mjs; every group's without --group), in order, against
// the window; started by run.mjs as the first process of a network and process namespace of the tests'
// own, so that nothing outside can reach the automation ports and nothing it starts outlives it. Talks to
// run.mjs on its standard input and output in lines that begin with "@@"; every other line is a check's
// result.
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { pathToFileURL } from "node:url";

import {
  afterFailure,
  check,
  cleanup,
  coreDir,
  corePattern,
  driverStderr,
  here,
  newCrashes,
  newSession,
  option,
  press,
  processEnded,
  SESSION_TIMEOUT,
  sleep,
  sockets,
  startDriver,
  startXvfb,
  tally,
  until,
} from "./harness.mjs";
import { flowsDir, planned } from "./groups.mjs";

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
// A failed check's dialogs are dismissed, never confirmed: what it asked is not the next check's.
async function dismissDialogs(t) {
  for (let round = 0; round < 5; round++) {
    const open = await t.session.run(`return !!document.querySelector('.mantine-Modal-root');`);
    if (!open) return;
    await press(t.session, "Escape");
    await sleep(300);
  }
}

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

// The WebDriver session ends with the page's process: when it ended during a flow (the window loads
// its page again, but no driver drives it), that window ends and a new one starts for the next flow,
// so that one ended page fails its own flow's checks rather than every later one.
async function freshSessionIfEnded(t) {
  const ended = await t.session.run("return 1;").then(
    () => false,
    (e) => /invalid session id/i.test(String(e)),
  );
  if (!ended) return;
  console.log("     the WebDriver session ended with the page's process: a new window for the next flow");
  const old = sockets().map((name) => Number(name.split(".")[0]));
  for (const pid of old) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // gone already
    }
  }
  await until("the old window ended", () => old.every(processEnded));
  await t.session.close();
  t.session = await newSession();
  await until("the new window's hand-off socket", () => sockets().some((name) => !old.includes(Number(name.split(".")[0]))));
}

// A process of the run that crashed during a flow fails a check of its own, which shows the crashing
// thread's backtrace (tovrel's "the window's page crashed" on standard error tells of the web process;
// the page-ends flow ends that process with SIGKILL, which writes no core).
const PAGE_CRASHED = "tovrel: the window's page crashed";
let pageCrashesTold = 0;
// A web process whose window has already ended, and which has not ended itself some seconds later, is
// stopped by WebKit's own watchdog with this message and a breakpoint trap (SIGTRAP): a late exit on a
// loaded machine after the window closed, not a crash while the page was in use. Each such core that
// comes with its message is told, not failed.
const LATE_EXIT = "WebProcess didn't exit as expected after the UI process connection was closed";
let lateExitsTold = 0;
function withoutLateExits(crashes) {
  let late = driverStderr().split(LATE_EXIT).length - 1 - lateExitsTold;
  return crashes.filter((c) => {
    const watchdog = /WebKitWebProcess$/.test(c.program) && c.summary.some((l) => l.includes("SIGTRAP")) && c.summary.some((l) => /\bg_log/.test(l));
    if (!watchdog || late === 0) return true;
    late -= 1;
    lateExitsTold += 1;
    console.log(`     a web process left after its window ended was stopped by WebKit's exit watchdog (${c.file})`);
    return false;
  });
}
async function crashCheck(flow) {
  const crashes = withoutLateExits(newCrashes(flow));
  const told = driverStderr().split(PAGE_CRASHED).length - 1;
  const pageCrashes = told - pageCrashesTold;
  pageCrashesTold = told;
  if (crashes.length === 0 && (pageCrashes === 0 || flow === "pageEnds")) return;
  await check(`no process of the window crashed during the ${flow} flow`, () => {
    const told = crashes.map((c) => `${c.program} crashed (every thread's backtrace in ${c.file}):\n       ${c.summary.join("\n       ")}`);
    if (crashes.length === 0) told.push(`the page's process crashed ${pageCrashes} time(s) and left no core (core_pattern ${corePattern()})`);
    throw new Error(told.join("\n"));
  });
}

async function main() {
  // Cores of the run's processes land in the folder they work in (newCrashes).
  process.chdir(coreDir);
  console.log(`@@namespace ${JSON.stringify(fs.readlinkSync("/proc/self/ns/net"))}`);
  const display = await startXvfb();
  await startDriver(display);
  const t = { display, askOutside, session: await newSession() };
  afterFailure.run = () => dismissDialogs(t);
  // A window's start may take long on a loaded machine: the limits are the session's own.
  t.firstSockets = await until("the window's hand-off socket", () => (sockets().length === 1 ? sockets() : null), SESSION_TIMEOUT);
  t.firstPid = Number(t.firstSockets[0].split(".")[0]);
  // The flows start on a page that has drawn its first view.
  await until("the window's first view", () => t.session.run(`return !!document.querySelector('[data-testid="file-view"]');`), SESSION_TIMEOUT);
  // --measure NAME runs measures/NAME.mjs alone (scripts/bench.sh), on the window as it starts.
  const measure = option("--measure", null);
  const files = measure ? [path.join(here, "measures", `${measure}.mjs`)] : planned(option("--group", null)).map((f) => path.join(flowsDir, `${f}.mjs`));
  const flows = [];
  for (const file of files) flows.push((await import(pathToFileURL(file).href)).default);
  for (const flow of flows) {
    await freshSessionIfEnded(t);
    await closeDialogs(t);
    const started = Date.now();
    await flow(t);
    console.log(`     the ${flow.name} flow took ${Math.round((Date.now() - started) / 1000)} s`);
    await crashCheck(flow.name);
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
