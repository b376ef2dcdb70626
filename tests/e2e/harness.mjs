// The shared part of the end-to-end tests of the real window: the test environment (folders, Xvfb,
// WebKitWebDriver), a small W3C WebDriver client, keyboard and view helpers, the checks' bookkeeping and
// the clean-up. The flows (flows/*.mjs) drive the window through it; inside.mjs runs them in order.
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, "../..");

export function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

export const exe = path.resolve(option("--exe", path.join(repo, "build/debug/src/app/tovrel")));
export const out = path.resolve(option("--out", path.join(repo, "build/e2e")));
export const SESSION_TIMEOUT = 120_000;
export const STEP_TIMEOUT = 60_000;
// A folder of 100,000 entries listed or moved by the debug build on a small loaded machine: a limit
// against work that never ends, not a measure (scripts/bench.sh times such work).
export const BIG_FOLDER_TIMEOUT = 300_000;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, fn, timeout = STEP_TIMEOUT) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

// ---- the environment ---------------------------------------------------------------------------

export const work = fs.mkdtempSync(path.join(os.tmpdir(), "tovrel-e2e-"));
// The user's runtime folder where a desktop has it, on a file system of the run's own (run.mjs mounts
// it in the run's mount namespace): paths below it, such as GVfs mounts, are what the window knows them as.
export const runtimeDir = `/run/user/${process.getuid()}`;
export const configHome = path.join(work, "config");
export const dataHome = path.join(work, "data");
export const home = path.join(work, "home");
for (const d of [runtimeDir, configHome, dataHome, home]) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
// The home folder the first window shows.
fs.mkdirSync(path.join(home, "Documents"));
fs.mkdirSync(path.join(home, "Documents", "inner"));
fs.writeFileSync(path.join(home, "notes.txt"), "notes\n");
for (const n of ["alpha.txt", "beta.txt", "gamma.txt", "delta.txt"]) fs.writeFileSync(path.join(home, n), n);
fs.mkdirSync(out, { recursive: true });
// Moving to the trash asks first: the confirmation is off by default. Terminals draw in the page, where
// the flows read their screens (the GPU renderer draws on a canvas; the terminal panel's flow turns it on).
fs.mkdirSync(path.join(configHome, "tovrel"), { recursive: true, mode: 0o700 });
fs.writeFileSync(
  path.join(configHome, "tovrel", "settings.json"),
  JSON.stringify({ schemaVersion: 1, confirmTrash: true, terminalGpu: false }),
);
export const socketDir = path.join(runtimeDir, "tovrel");

const children = [];
export function track(child) {
  children.push(child);
  return child;
}

export async function startXvfb() {
  const xvfb = track(
    spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
    }),
  );
  let text = "";
  let errors = "";
  xvfb.stdio[3].on("data", (d) => (text += d.toString()));
  xvfb.stderr.on("data", (d) => (errors = (errors + d.toString()).slice(-4000)));
  await until("the X server", () => /\d+\n/.test(text)).catch((e) => {
    throw new Error(`${e.message}; it said ${JSON.stringify(errors.slice(-2000))}`);
  });
  return `:${text.trim()}`;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on("error", reject);
  });
}

// The environment of the driver, the windows it starts and every other launch of the tests.
export let env;
let driverUrl;
// What the driver and the windows it started wrote to standard error (also passed on to ours).
let driverErrors = "";
export const driverStderr = () => driverErrors;

export async function startDriver(display) {
  env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    // The user's own programs come first (the SSH flow puts its ssh there).
    PATH: `${path.join(home, ".local", "bin")}:${process.env.PATH}`,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_CONFIG_HOME: configHome,
    XDG_DATA_HOME: dataHome,
    TOVREL_AUTOMATION: "1",
    // No GPU here: Mesa's software renderer. (Turning the compositing mode off makes WebDriver
    // screenshots hang on this WebKitGTK.)
    LIBGL_ALWAYS_SOFTWARE: "1",
    // The page is painted on the CPU and only composited with GL: painting with GL on the web process's
    // worker threads beside the compositor's thread has ended that process with SIGSEGV inside the
    // software renderer on a loaded machine.
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1",
    NO_AT_BRIDGE: "1",
  };
  delete env.WAYLAND_DISPLAY;
  const port = await freePort();
  const driver = track(spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] }));
  driver.stderr.on("data", (d) => {
    driverErrors += d.toString();
    process.stderr.write(d);
  });
  driverUrl = `http://127.0.0.1:${port}`;
  await until("WebKitWebDriver", async () => (await fetch(`${driverUrl}/status`)).ok, 30_000);
  return driver;
}

// ---- a small W3C WebDriver client ----------------------------------------------------------------

export async function wd(method, url, body) {
  const res = await fetch(`${driverUrl}${url}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(SESSION_TIMEOUT),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${url}: ${JSON.stringify(json.value)}`);
  return json.value;
}

export async function newSession(args = []) {
  const value = await wd("POST", "/session", {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: exe, args },
        // A script may take long on a loaded machine (one over a folder of 100,000 entries): a generous
        // limit, below the client's own.
        timeouts: { script: SESSION_TIMEOUT - 10_000, pageLoad: STEP_TIMEOUT },
      },
    },
  });
  const id = value.sessionId;
  return {
    id,
    get: (p) => wd("GET", `/session/${id}${p}`),
    post: (p, b) => wd("POST", `/session/${id}${p}`, b ?? {}),
    run: (script, ...args) => wd("POST", `/session/${id}/execute/sync`, { script, args }),
    runAsync: (script, ...args) => wd("POST", `/session/${id}/execute/async`, { script, args }),
    close: () => wd("DELETE", `/session/${id}`).catch(() => undefined),
  };
}


// ---- keyboard and view helpers ---------------------------------------------------------------------

export const KEY = {
  Enter: "\uE007",
  Backspace: "\uE003",
  Escape: "\uE00C",
  Tab: "\uE004",
  F2: "\uE032",
  F3: "\uE033",
  F4: "\uE034",
  F9: "\uE039",
  F10: "\uE03A",
  Delete: "\uE017",
  Alt: "\uE00A",
  Shift: "\uE008",
  Control: "\uE009",
  Space: "\uE00D",
  Home: "\uE011",
  End: "\uE010",
  ArrowLeft: "\uE012",
  ArrowUp: "\uE013",
  ArrowRight: "\uE014",
  ArrowDown: "\uE015",
};

// Presses one chord, e.g. press(s, "Alt", "ArrowLeft") or press(s, "Control", "2").
export async function press(session, ...chord) {
  const codes = chord.map((k) => KEY[k] ?? k);
  const down = codes.map((value) => ({ type: "keyDown", value }));
  const up = [...codes].reverse().map((value) => ({ type: "keyUp", value }));
  await session.post("/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
  await wd("DELETE", `/session/${session.id}/actions`).catch(() => undefined);
}

// Types text into whatever has the focus.
export async function typeText(session, text) {
  const actions = [];
  for (const ch of text) actions.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
  await session.post("/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await wd("DELETE", `/session/${session.id}/actions`).catch(() => undefined);
}

// Calls a core command from the page, as the page does.
export function ipc(session, name, args = {}) {
  return session.runAsync(
    `
    const done = arguments[arguments.length - 1];
    fetch('ipc://localhost/' + arguments[0], { method: 'POST', body: JSON.stringify(arguments[1]) })
      .then(async (r) => done({ ok: r.ok, body: await r.json() }), (e) => done({ ok: false, body: String(e) }));
  `,
    name,
    args,
  );
}

// A real click on the element; while something else still covers it (a closing dialog fading out, a
// tooltip) the click is tried again, as a user would click again once it is gone. The element is looked
// up again each time: one drawn anew between the lookup and the click is stale, and the driver has been
// seen to answer such a click with an "unknown error" without any message.
export async function click(session, selector) {
  const deadline = Date.now() + 20_000;
  for (;;) {
    const el = await session.post("/element", { using: "css selector", value: selector });
    try {
      await session.post(`/element/${Object.values(el)[0]}/click`);
      return;
    } catch (e) {
      const retried = /intercepted|not interactable|stale element|"unknown error","message":""/;
      if (!retried.test(String(e)) || Date.now() > deadline) throw e;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

export function readSettings() {
  try {
    return JSON.parse(fs.readFileSync(path.join(configHome, "tovrel", "settings.json"), "utf8"));
  } catch {
    return null;
  }
}

// The listing order of names: the natural, case- and accent-insensitive collation; ties by the name
// without one leading "." and then by code units.
export const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
export const withoutDot = (n) => (n.startsWith(".") ? n.slice(1) : n);
export const codeUnits = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
export const nameOrder = (a, b) => collator.compare(withoutDot(a), withoutDot(b)) || codeUnits(a, b);

// What the active pane shows: its location, view mode, drawn entries and the focused element.
export function activePane(session) {
  return session.run(`
    const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
    if (!pane) return null;
    const view = pane.querySelector('[data-testid="file-view"]');
    // In the order of the listing (elements are kept in slots, not in that order).
    const entries = [...pane.querySelectorAll('[data-testid="entry"]')].sort((a, b) => a.getAttribute('aria-posinset') - b.getAttribute('aria-posinset'));
    return {
      path: pane.dataset.path,
      mode: view ? view.dataset.mode : null,
      count: view ? Number(view.dataset.count) : null,
      drawn: entries.length,
      selected: entries.filter((e) => e.getAttribute('aria-selected') === 'true').map((e) => e.dataset.name),
      cursor: entries.filter((e) => e.classList.contains('item--cursor')).map((e) => e.dataset.name)[0] ?? null,
      focusInView: !!view && document.activeElement === view,
      status: pane.querySelector('[data-testid="status-text"]')?.textContent ?? null,
    };
  `);
}

export async function untilPane(session, what, pred, timeout = STEP_TIMEOUT) {
  let last = null;
  try {
    return await until(what, async () => {
      last = await activePane(session);
      return last && pred(last) ? last : null;
    }, timeout);
  } catch (e) {
    throw new Error(`${e.message}; last seen ${JSON.stringify(last)}`);
  }
}


// Watches, frame by frame, for the active pane to show `want`: records when its first rows appear and
// when its listing of `count` entries is complete (window.__listingSeen).
export function startRecorder(session, want, count) {
  return session.run(
    `
    const want = arguments[0];
    const count = arguments[1];
    window.__listingSeen = null;
    let first = null;
    const tick = () => {
      const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
      if (pane && pane.dataset.path === want) {
        const rows = pane.querySelectorAll('[data-testid="entry"]').length;
        if (rows > 0 && first === null) first = Date.now();
        const status = pane.querySelector('[data-testid="status-text"]')?.textContent ?? '';
        const view = pane.querySelector('[data-testid="file-view"]');
        if (first !== null && !status.includes('Loading') && view && Number(view.dataset.count) === count) {
          window.__listingSeen = { first, complete: Date.now(), rows, status };
          return;
        }
      }
      requestAnimationFrame(tick);
    };
    tick();
  `,
    want,
    count,
  );
}

// Scrolls the active pane's view to a position and reads the entries drawn there as [index, name].
export function drawnAt(session, top) {
  return session.runAsync(
    `
    const done = arguments[arguments.length - 1];
    const view = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]');
    view.scrollTop = arguments[0];
    view.dispatchEvent(new Event('scroll'));
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => {
      const rows = [...view.querySelectorAll('[data-testid="entry"]')]
        .map((e) => [Number(e.getAttribute('aria-posinset')) - 1, e.dataset.name])
        .sort((a, b) => a[0] - b[0]);
      done({ rows, scrollTop: view.scrollTop, scrollHeight: view.scrollHeight, clientHeight: view.clientHeight });
    }, 50)));
  `,
    top,
  );
}

// The window's process and its web process (the flows run in a process namespace of their own, so
// these are the only ones of their names): resident memory in MiB and processor time so far in ms.
export function processes() {
  const of = { tovrel: { rss: 0, cpu: 0 }, web: { rss: 0, cpu: 0 } };
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    let stat;
    let status;
    try {
      stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    } catch {
      continue;
    }
    const name = /^Name:\s*(.*)$/m.exec(status)?.[1] ?? "";
    const which = name === "tovrel" ? of.tovrel : name.startsWith("WebKitWebProces") ? of.web : null;
    if (!which) continue;
    which.rss += Math.round(Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0) / 1024);
    // utime and stime, in clock ticks of 10 ms, after the command's closing parenthesis.
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    which.cpu += (Number(fields[11]) + Number(fields[12])) * 10;
  }
  return of;
}

export function residentMiB() {
  const p = processes();
  return { tovrel: p.tovrel.rss, web: p.web.rss };
}


// Waits until a process of the run has the command line `argv`: a program typed into a terminal runs
// (and its shell has handed it the terminal) only once its command line is the program's own.
export function untilRunning(what, ...argv) {
  const want = `${argv.join("\0")}\0`;
  return until(what, () =>
    fs.readdirSync("/proc").some((pid) => {
      try {
        return /^\d+$/.test(pid) && fs.readFileSync(`/proc/${pid}/cmdline`, "latin1") === want;
      } catch {
        return false;
      }
    }),
  );
}

// A drag with the real pointer from screen point `a` to `b` (pointer_drag.py), let go once the element
// `target` shows the drag over it: a loaded machine may take a while to answer the pointer's moves.
// Answers how the drag's program ended.
export async function pointerDrag(session, a, b, target) {
  const child = track(
    spawn("/usr/bin/python3", [path.join(here, "pointer_drag.py"), ...[a.x, a.y, b.x, b.y].map(String), "--hold"], {
      env,
      stdio: ["pipe", "pipe", "inherit"],
    }),
  );
  let said = "";
  child.stdout.on("data", (d) => (said += d.toString()));
  await until("the pointer over the target", () => said.includes("over") || child.exitCode !== null);
  // A drag the window never took up still ends: the caller's check on its outcome fails then.
  const shown = await until(
    `the drag shown over ${target}`,
    () => session.run(`return !!document.querySelector(arguments[0])?.classList.contains('item--drop-target');`, target),
    20_000,
  ).catch(() => false);
  child.stdin.end("release\n");
  return { ...(await waitExit(child, STEP_TIMEOUT)), shown };
}

// Drags with the real pointer until `done` answers true: a loaded machine may miss the pointer's press
// or release, and then the drag is made again, at most `rounds` times. `ends` answers the drag's two
// screen points ({ a, b }), or null while they are not shown; `target` is the element dropped on.
export async function dragUntil(session, what, ends, target, done, rounds = 3) {
  for (let round = 1; ; round++) {
    const points = await until(`the two ends of the drag (${what})`, async () => ((await done()) ? "done" : ends()));
    if (points === "done") return;
    const ended = await pointerDrag(session, points.a, points.b, target);
    expect(ended.code === 0, `the pointer drag ended with ${JSON.stringify(ended)}`);
    try {
      await until(what, done, 20_000);
      return;
    } catch (e) {
      if (round >= rounds) throw new Error(`${e.message} after ${rounds} drags (the last ${ended.shown ? "shown" : "never shown"} over the target)`);
    }
  }
}

// Acts (`act`: a real click, a key of the X keyboard) and waits until `done` answers: a loaded machine
// may lose the act, and while the window shows nothing of it after `wait` ms the act is made again, at
// most `rounds` times. `done` must tell the act's outcome itself, so that only an act the window never
// took up is repeated. Answers what `done` answered.
export async function untilTaken(what, act, done, { rounds = 3, wait = 15_000 } = {}) {
  for (let round = 1; ; round++) {
    await act();
    try {
      return await until(what, done, round < rounds ? wait : STEP_TIMEOUT);
    } catch (e) {
      if (round >= rounds) throw new Error(`${e.message} after ${rounds} tries`);
    }
  }
}

// A folder of `count` empty files named f0.dat … (the listing's order is their numbers' order).
export function numberedFolder(dir, count) {
  fs.mkdirSync(dir);
  for (let i = 0; i < count; i++) fs.writeFileSync(path.join(dir, `f${i}.dat`), "");
}

// ---- checks --------------------------------------------------------------------------------------

export const tally = { passed: 0, failed: 0 };
// What a failed check leaves behind (a dialog it opened) is put away by `afterFailure.run`, set by the
// runner, so that the next check starts on the window as it expects.
export const afterFailure = { run: async () => {} };
export async function check(name, fn) {
  try {
    await fn();
    tally.passed += 1;
    console.log(`ok   ${name}`);
  } catch (e) {
    tally.failed += 1;
    console.log(`FAIL ${name}: ${e.stack ?? e}`);
    await afterFailure.run().catch(() => {});
  }
}

export function expect(cond, message) {
  if (!cond) throw new Error(message);
}

export function sockets() {
  try {
    return fs.readdirSync(socketDir).filter((n) => n.endsWith(".sock"));
  } catch {
    return [];
  }
}

// Sends raw bytes to a hand-off socket and collects everything it answers until it closes.
export function askSocket(file, payload) {
  return new Promise((resolve) => {
    const s = net.createConnection(file);
    let got = "";
    s.on("data", (d) => (got += d.toString()));
    s.on("close", () => resolve(got));
    s.on("error", () => resolve(got));
    s.setTimeout(15_000, () => s.destroy());
    s.on("connect", () => {
      if (payload.end) s.end(payload.bytes);
      else s.write(payload.bytes);
    });
  });
}

export function waitExit(child, timeout) {
  return Promise.race([
    once(child, "exit").then(([code, signal]) => ({ code, signal })),
    sleep(timeout).then(() => ({ code: null, signal: "timeout" })),
  ]);
}

// Whether the process `pid` has ended (gone, or a zombie not yet reaped).
export function processEnded(pid) {
  try {
    return /^\d+ \(.*\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return true;
  }
}

// The 148 command names, as the command catalogue declares them.
export function catalogueNames() {
  const text = fs.readFileSync(path.join(repo, "src/commands/catalogue.cpp"), "utf8");
  return [...text.matchAll(/\{"([a-z0-9_]+)", [AS], "/g)].map((m) => m[1]);
}

// ---- helpers over the window's current session ---------------------------------------------------
//
// `t.session` is the session of the window under test; a flow may replace it (a new window), and the
// helpers always act on the current one.
export function windowHelpers(t) {
  const run = (script, ...args) => t.session.run(script, ...args);
  const h = {};
  h.activeView = () =>
    run(`document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]')?.focus();`);
  h.focusedTestId = () => run(`return document.activeElement?.dataset?.testid ?? null;`);
  h.tabsOf = (side) =>
    run(`return [...document.querySelectorAll('[data-testid="pane-${side}"] [data-testid="tab"]')].map((t) => t.dataset.tabId);`);
  // Types a location into the path bar and opens it. A new tab or a listing that ends may take the
  // focus back to its view as the key arrives: the key is pressed again then, and the location typed
  // again when its keys went elsewhere (the view's typed filter, put away with Escape), or when the
  // entry lost the focus before its Enter arrived.
  h.openTyped = async (location) => {
    for (let attempt = 1; ; attempt++) {
      for (let round = 1; ; round++) {
        await h.activeView();
        await press(t.session, "Control", "l");
        try {
          await until("the location entry focused", async () => (await h.focusedTestId()) === "path-input", round < 4 ? 5_000 : STEP_TIMEOUT);
          break;
        } catch (e) {
          if (round >= 4) throw e;
        }
      }
      await typeText(t.session, location);
      // Whether the entry holds the location, and from now on whether it lost the focus before an
      // Enter reached it (a view taking the focus back closes the entry unopened).
      const typed = await run(
        `const el = document.activeElement;
         if (el?.dataset?.testid !== 'path-input' || !el.value.startsWith(arguments[0])) return false;
         const seen = (window.__entryKeys = { entered: false, lost: false });
         el.addEventListener('keydown', (e) => { if (e.key === 'Enter') seen.entered = true; }, { capture: true });
         el.addEventListener('blur', () => { if (!seen.entered) seen.lost = true; });
         return true;`,
        location,
      );
      if (!typed) {
        if (attempt >= 3) break;
        await press(t.session, "Escape");
        continue;
      }
      await press(t.session, "Enter");
      const lost = await run(`return window.__entryKeys.lost || !window.__entryKeys.entered;`);
      if (!lost || attempt >= 3) return;
      console.log(`     the location entry closed before its Enter arrived; ${location} is typed again`);
    }
    await press(t.session, "Enter");
  };
  h.names = () =>
    run(
      `return [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="entry"]')].sort((a, b) => a.getAttribute('aria-posinset') - b.getAttribute('aria-posinset')).map((e) => e.dataset.name);`,
    );
  // The open confirmation: its title, message, button and whether the button has the focus.
  h.confirmation = () =>
    run(`
      const ok = document.querySelector('[data-testid="confirm-ok"]');
      if (!ok) return null;
      const box = ok.closest('[role="dialog"]');
      return {
        title: box?.querySelector('.mantine-Modal-title, h2')?.textContent ?? null,
        message: box?.querySelector('[data-testid="confirm-message"]')?.textContent ?? null,
        button: ok.textContent,
        focused: document.activeElement === ok,
      };
    `);
  h.openConfirmation = (what) =>
    until(what, async () => {
      const c = await h.confirmation();
      return c && c.focused ? c : null;
    });
  h.closedConfirmation = () => until("the confirmation closed", async () => (await h.confirmation()) === null);
  // Focuses the active view and selects one entry with the cursor keys. A loaded machine may lose a key
  // or move the listing under the cursor: the keys go on from where the cursor came to rest.
  h.selectEntry = async (name) => {
    await h.activeView();
    await press(t.session, "Home");
    // The grid lays entries out in rows: the next one is to the right.
    const [next, back] = (await activePane(t.session)).mode === "grid" ? ["ArrowRight", "ArrowLeft"] : ["ArrowDown", "ArrowUp"];
    const chosen = (p) => p.selected.length === 1 && p.selected[0] === name && p.focusInView;
    // The folder may still be coming in (a location just typed): the keys start once it shows the entry.
    await until(`${name} in the view`, async () => (await h.names()).includes(name));
    for (let round = 0; round < 5; round++) {
      const p = await h.restingPane();
      if (chosen(p)) return;
      const order = await h.names();
      if (!order.includes(name)) break;
      const steps = order.indexOf(name) - Math.max(0, order.indexOf(p.cursor));
      for (let i = 0; i < Math.abs(steps); i++) await press(t.session, steps > 0 ? next : back);
    }
    await untilPane(t.session, `${name} selected`, chosen);
  };
  // The active pane once its cursor and selection stayed the same for 150 ms.
  h.restingPane = async () => {
    let last = null;
    for (let i = 0; i < 40; i++) {
      const p = await activePane(t.session);
      const key = JSON.stringify([p.cursor, p.selected, p.count]);
      if (key === last) return p;
      last = key;
      await sleep(150);
    }
    return activePane(t.session);
  };
  // The name editor when it has the focus: its text, selection and label.
  h.editor = () =>
    run(`
      const el = document.activeElement;
      if (!el || el.dataset.testid !== 'rename-input') return null;
      const item = el.closest('[data-testid="entry"]');
      return { value: el.value, start: el.selectionStart, end: el.selectionEnd, label: el.getAttribute('aria-label'), entry: item?.dataset.name ?? null, renaming: !!item?.classList.contains('item--renaming') };
    `);
  h.editorGone = () => until("the name editor closed", async () => run(`return !document.querySelector('[data-testid="rename-input"]');`));
  // The open menu's items as [label, active, disabled], or null when no menu is open.
  h.openMenu = () =>
    run(`
      const menu = document.querySelector('[data-testid="popup-menu"]');
      if (!menu) return null;
      return [...menu.querySelectorAll('[data-testid="menu-item"]')].map((i) => [i.dataset.label, i.dataset.active === 'true', i.getAttribute('aria-disabled') === 'true']);
    `);
  h.activeItem = async () => (await h.openMenu())?.find(([, active]) => active)?.[0] ?? null;
  h.menuClosed = () => until("the menu closed", async () => (await h.openMenu()) === null);
  // Makes `label` the open menu's active item by type-ahead on its first letter, a key at a time: each
  // key is pressed once the menu has answered the one before (a key sent ahead of the answer could move
  // past the item), and again when the menu shows no answer (a key lost). At most `keys` keys.
  h.typeAheadTo = async (label, keys = 16) => {
    for (let i = 0; i < keys; i++) {
      const before = await h.activeItem();
      if (before === label) return;
      await press(t.session, label[0].toLowerCase());
      await until("the menu's answer to the key", async () => (await h.activeItem()) !== before, 10_000).catch(() => undefined);
    }
    expect((await h.activeItem()) === label, `active ${await h.activeItem()}`);
  };
  // The visible lines of the bottom panel's shown terminal, as xterm drew them.
  h.terminalScreen = () =>
    run(`
      const rows = document.querySelector('[data-testid="bottom-panel"] .xterm-rows');
      return rows ? [...rows.children].map((r) => r.textContent.replace(/\\u00a0/g, " ")).join("\\n") : null;
    `);
  h.untilTerminalScreen = (what, pattern) =>
    until(what, async () => {
      const text = await h.terminalScreen();
      return text && pattern.test(text) ? text : null;
    });
  return h;
}

// A window just started, once it has drawn its first view: its start may take long on a loaded
// machine, so the limit is the session's own.
export function untilFirstView(session) {
  return until("the window's first view", () => session.run(`return !!document.querySelector('[data-testid="file-view"]');`), SESSION_TIMEOUT);
}

// Starts a window when the flows before left none running.
export async function ensureWindow(t) {
  if (sockets().length > 0) return;
  await t.session.close();
  t.session = await newSession();
  await until("the window's hand-off socket", () => sockets().length === 1, SESSION_TIMEOUT);
  await untilFirstView(t.session);
}

// ---- the trash and the disk, as tools nobody here wrote see them -----------------------------------

export const trashRoot = path.join(dataHome, "Trash");

export function inTrashDir(sub) {
  try {
    return fs.readdirSync(path.join(trashRoot, sub)).sort();
  } catch {
    return [];
  }
}

// trash-cli's own view of the trash (it honours XDG_DATA_HOME): the original paths it lists.
export async function trashList() {
  const realWork = fs.realpathSync(work);
  const child = spawn("trash-list", [], { env: { ...process.env, XDG_DATA_HOME: dataHome, HOME: home }, stdio: ["ignore", "pipe", "pipe"] });
  let text = "";
  child.stdout.on("data", (d) => (text += d.toString()));
  const [code] = await once(child, "exit");
  expect(code === 0, `trash-list ended with ${code}`);
  return text
    .split("\n")
    .map((l) => l.replace(/^\S+ \S+ /, ""))
    .filter((p) => p.startsWith(work) || p.startsWith(realWork));
}

// What find(1) sees in `dir` (relative paths, sorted), the strongest word on what is on disk.
export async function findIn(dir, ...args) {
  const child = spawn("find", [".", "-mindepth", "1", ...args], { cwd: dir, stdio: ["ignore", "pipe", "pipe"] });
  let text = "";
  child.stdout.on("data", (d) => (text += d.toString()));
  const [code] = await once(child, "exit");
  expect(code === 0, `find ended with ${code}`);
  return text.split("\n").filter(Boolean).map((l) => l.replace(/^\.\//, "")).sort();
}

// ---- crashes ----------------------------------------------------------------------------------------
//
// run.mjs lets the run's processes dump core, and every process of the run works in this folder: with
// the system's usual core_pattern (a plain file name) a crashing process leaves its core here. Each core
// is read with gdb as soon as it is seen: the crashing thread's backtrace is printed, every thread's is
// kept in the output folder, and the core is removed.
export const coreDir = path.join(work, "cores");
fs.mkdirSync(coreDir);

export function corePattern() {
  try {
    return fs.readFileSync("/proc/sys/kernel/core_pattern", "utf8").trim();
  } catch {
    return "(unknown)";
  }
}

let crashesSeen = 0;
// The crashes since the last call, as { program, summary, file }: the program's path, the signal with
// the crashing thread's backtrace, and the file holding every thread's backtrace.
export function newCrashes(label) {
  const found = [];
  for (const name of fs.readdirSync(coreDir).filter((n) => /^core(\.\d+)?$/.test(n))) {
    const core = path.join(coreDir, name);
    const gdb = (...args) =>
      spawnSync("gdb", ["-batch", "-nx", "-q", "-iex", "set debuginfod enabled off", ...args], {
        encoding: "utf8",
        timeout: 600_000,
        maxBuffer: 64 << 20,
      });
    const generated = /Core was generated by `([^`' ]+)/.exec(gdb("-c", core).stdout ?? "");
    const program = generated?.[1] ?? "(unknown program)";
    const traced = gdb(...(generated ? [program] : []), "-c", core, "-ex", "bt 60", "-ex", "info threads", "-ex", "thread apply all bt 40");
    const text = `${traced.stdout ?? ""}${traced.stderr ?? ""}`;
    crashesSeen += 1;
    const file = path.join(out, `crash-${crashesSeen}-${label}.txt`);
    fs.writeFileSync(file, text);
    // The signal line and the crashing thread's frames, up to the list of threads.
    const lines = text.split("\n");
    const from = lines.findIndex((l) => l.startsWith("Program terminated"));
    const to = lines.findIndex((l, i) => i > from && /^\s+Id\s+Target Id/.test(l));
    const summary = lines.slice(Math.max(0, from), to > from ? to : from + 60).filter((l, i, all) => /^(Program|#|\[Current)/.test(l) && all.indexOf(l) === i);
    found.push({ program, summary, file });
    fs.rmSync(core, { force: true });
  }
  return found;
}

// ---- the end ---------------------------------------------------------------------------------------

// Ends every process the tests started and removes their folder. Inside the tests' own process
// namespace (this process is its first process) that is every other process of the namespace;
// elsewhere, the children it started and the windows that made a socket.
export function cleanup() {
  if (process.pid === 1) {
    try {
      process.kill(-1, "SIGKILL");
    } catch {
      // nothing else is left
    }
  }
  // Windows the driver started: their sockets name their process ids.
  for (const name of sockets()) {
    try {
      process.kill(Number(name.split(".")[0]), "SIGKILL");
    } catch {
      // gone already
    }
  }
  for (const c of children.reverse()) {
    try {
      c.kill("SIGKILL");
    } catch {
      // gone already
    }
  }
  fs.rmSync(work, { recursive: true, force: true });
}
