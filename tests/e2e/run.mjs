// End-to-end tests of the real window: starts Xvfb and WebKitWebDriver, drives the `tovrel`
// executable through W3C WebDriver (plain HTTP) and checks what a user and other launches see.
//
//   node tests/e2e/run.mjs --exe build/debug/src/app/tovrel --out build/debug/e2e
//
// Prints one line per check and ends with "N passed, M failed"; exits non-zero when a check failed.
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const exe = path.resolve(option("--exe", path.join(repo, "build/debug/src/app/tovrel")));
const out = path.resolve(option("--out", path.join(repo, "build/e2e")));
const SESSION_TIMEOUT = 120_000;
const STEP_TIMEOUT = 60_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, timeout = STEP_TIMEOUT) {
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

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tovrel-e2e-"));
const runtimeDir = path.join(work, "run");
const configHome = path.join(work, "config");
const dataHome = path.join(work, "data");
const home = path.join(work, "home");
for (const d of [runtimeDir, configHome, dataHome, home]) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
// The home folder the first window shows.
fs.mkdirSync(path.join(home, "Documents"));
fs.mkdirSync(path.join(home, "Documents", "inner"));
fs.writeFileSync(path.join(home, "notes.txt"), "notes\n");
for (const n of ["alpha.txt", "beta.txt", "gamma.txt", "delta.txt"]) fs.writeFileSync(path.join(home, n), n);
fs.mkdirSync(out, { recursive: true });
// Moving to the trash asks first: the confirmation is off by default.
fs.mkdirSync(path.join(configHome, "tovrel"), { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(configHome, "tovrel", "settings.json"), JSON.stringify({ schemaVersion: 1, confirmTrash: true }));
const socketDir = path.join(runtimeDir, "tovrel");

const children = [];
function track(child) {
  children.push(child);
  return child;
}

async function startXvfb() {
  const xvfb = track(
    spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
    }),
  );
  let text = "";
  xvfb.stdio[3].on("data", (d) => (text += d.toString()));
  await until("the X server", () => /\d+\n/.test(text), 30_000);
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

let env;
let driverUrl;

async function startDriver(display) {
  env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_CONFIG_HOME: configHome,
    XDG_DATA_HOME: dataHome,
    TOVREL_AUTOMATION: "1",
    // No GPU here: Mesa's software renderer. (Turning the compositing mode off makes WebDriver
    // screenshots hang on this WebKitGTK.)
    LIBGL_ALWAYS_SOFTWARE: "1",
    NO_AT_BRIDGE: "1",
  };
  delete env.WAYLAND_DISPLAY;
  const port = await freePort();
  const driver = track(spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "inherit"] }));
  driverUrl = `http://127.0.0.1:${port}`;
  await until("WebKitWebDriver", async () => (await fetch(`${driverUrl}/status`)).ok, 30_000);
  return driver;
}

// ---- a small W3C WebDriver client ----------------------------------------------------------------

async function wd(method, url, body) {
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

async function newSession(args = []) {
  const value = await wd("POST", "/session", {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: exe, args },
        timeouts: { script: STEP_TIMEOUT, pageLoad: STEP_TIMEOUT },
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

const KEY = {
  Enter: "\uE007",
  Backspace: "\uE003",
  Escape: "\uE00C",
  Tab: "\uE004",
  F2: "\uE032",
  F3: "\uE033",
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
async function press(session, ...chord) {
  const codes = chord.map((k) => KEY[k] ?? k);
  const down = codes.map((value) => ({ type: "keyDown", value }));
  const up = [...codes].reverse().map((value) => ({ type: "keyUp", value }));
  await session.post("/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
  await wd("DELETE", `/session/${session.id}/actions`).catch(() => undefined);
}

// Types text into whatever has the focus.
async function typeText(session, text) {
  const actions = [];
  for (const ch of text) actions.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
  await session.post("/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await wd("DELETE", `/session/${session.id}/actions`).catch(() => undefined);
}

// Calls a core command from the page, as the page does.
function ipc(session, name, args = {}) {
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

async function click(session, selector) {
  const el = await session.post("/element", { using: "css selector", value: selector });
  await session.post(`/element/${Object.values(el)[0]}/click`);
}

function readSettings() {
  try {
    return JSON.parse(fs.readFileSync(path.join(configHome, "tovrel", "settings.json"), "utf8"));
  } catch {
    return null;
  }
}

// The listing order of names: the natural, case- and accent-insensitive collation; ties by the name
// without one leading "." and then by code units.
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
const withoutDot = (n) => (n.startsWith(".") ? n.slice(1) : n);
const codeUnits = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const nameOrder = (a, b) => collator.compare(withoutDot(a), withoutDot(b)) || codeUnits(a, b);

// What the active pane shows: its location, view mode, drawn entries and the focused element.
function activePane(session) {
  return session.run(`
    const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
    if (!pane) return null;
    const view = pane.querySelector('[data-testid="file-view"]');
    const entries = [...pane.querySelectorAll('[data-testid="entry"]')];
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

async function untilPane(session, what, pred, timeout = STEP_TIMEOUT) {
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
function startRecorder(session, want, count) {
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
function drawnAt(session, top) {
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

// ---- checks --------------------------------------------------------------------------------------

let passed = 0;
let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    passed += 1;
    console.log(`ok   ${name}`);
  } catch (e) {
    failed += 1;
    console.log(`FAIL ${name}: ${e.stack ?? e}`);
  }
}

function expect(cond, message) {
  if (!cond) throw new Error(message);
}

function sockets() {
  try {
    return fs.readdirSync(socketDir).filter((n) => n.endsWith(".sock"));
  } catch {
    return [];
  }
}

// Sends raw bytes to a hand-off socket and collects everything it answers until it closes.
function askSocket(file, payload) {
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

function waitExit(child, timeout) {
  return Promise.race([
    once(child, "exit").then(([code, signal]) => ({ code, signal })),
    sleep(timeout).then(() => ({ code: null, signal: "timeout" })),
  ]);
}

// The 148 command names, as the command catalogue registers them.
function catalogueNames() {
  const text = fs.readFileSync(path.join(repo, "src/commands/unavailable.cpp"), "utf8");
  return [...text.matchAll(/\{"([a-z0-9_]+)", [AS], "/g)].map((m) => m[1]);
}

async function main() {
  const display = await startXvfb();
  await startDriver(display);

  // A local web server that the page must never reach.
  let externalHits = 0;
  const server = http.createServer((req, res) => {
    externalHits += 1;
    res.writeHead(200, { "Content-Type": "image/png" });
    res.end(fs.readFileSync(path.join(repo, "web/public/logo.png")));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const externalImage = `http://127.0.0.1:${server.address().port}/outside.png`;

  const picture = path.join(work, "pictures", "a picture #1.png");
  fs.mkdirSync(path.dirname(picture), { recursive: true });
  fs.copyFileSync(path.join(repo, "web/public/logo.png"), picture);

  let session = await newSession();
  const firstSockets = await until("the window's hand-off socket", () => (sockets().length === 1 ? sockets() : null));
  const firstPid = Number(firstSockets[0].split(".")[0]);

  await check("the window opens at 1280x820", async () => {
    const rect = await until("the window size", async () => {
      const r = await session.get("/window/rect");
      return r.width === 1280 && r.height === 820 ? r : null;
    }, 20_000).catch(async () => session.get("/window/rect"));
    expect(rect.width === 1280 && rect.height === 820, `window rect ${JSON.stringify(rect)}`);
  });

  await check("the page loads from the embedded assets", async () => {
    const url = await session.get("/url");
    expect(url === "tovrel://localhost/index.html", `url ${url}`);
    const title = await session.get("/title");
    expect(title.length > 0, "no title");
    const state = await until("the page's script to run", () =>
      session.run(`
        const scripts = [...document.querySelectorAll('script[src]')].map((s) => s.src);
        return document.getElementById('root').children.length > 0 ? { scripts } : null;
      `),
    );
    expect(state.scripts.some((s) => s.startsWith("tovrel://localhost/assets/")), `scripts ${state.scripts}`);
  });

  await check("the page shows the home folder's entries, or why it cannot", async () => {
    const shown = await until("the first state", () =>
      session.run(`
        const fatal = document.querySelector('[data-testid="fatal"]');
        const rows = [...document.querySelectorAll('[data-testid="entry"]')].map((r) => r.dataset.name);
        if (fatal) return { fatal: fatal.textContent };
        return rows.length > 0 ? { rows } : null;
      `),
    );
    if (shown.fatal !== undefined) {
      // Without navigation the core answers init_state with its failure, which the page shows.
      expect(shown.fatal === "init_state is not available in this build", `fatal text ${shown.fatal}`);
    } else {
      // Hidden entries (the web view's own .cache among them) are not shown.
      const names = fs.readdirSync(home).filter((n) => !n.startsWith(".")).sort();
      expect(JSON.stringify([...shown.rows].sort()) === JSON.stringify(names), `rows ${shown.rows}, folder ${names}`);
    }
  });

  await check("an inline script is blocked by the content security policy", async () => {
    const r = await session.runAsync(`
      const done = arguments[arguments.length - 1];
      let violated = false;
      document.addEventListener('securitypolicyviolation', () => { violated = true; });
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      setTimeout(() => done({ ran: window.__inlineRan === true, violated }), 500);
    `);
    expect(!r.ran, "the inline script ran");
    expect(r.violated, "no policy violation was reported");
  });

  await check("an external image is blocked by the content security policy", async () => {
    const r = await session.runAsync(
      `
      const done = arguments[arguments.length - 1];
      const img = new Image();
      img.onload = () => done('loaded');
      img.onerror = () => done('blocked');
      img.src = arguments[0];
      setTimeout(() => done('timeout'), 10000);
    `,
      externalImage,
    );
    expect(r === "blocked", `the image ${r}`);
    expect(externalHits === 0, `the server was reached ${externalHits} times`);
  });

  await check("an image through the asset scheme loads", async () => {
    const r = await session.runAsync(
      `
      const done = arguments[arguments.length - 1];
      const url = 'asset://localhost' + arguments[0].split('/').map(encodeURIComponent).join('/');
      const img = new Image();
      // The probe leaves the page as it was: the window's own layout fills the whole page.
      img.onload = () => { img.remove(); done({ ok: true, width: img.naturalWidth }); };
      img.onerror = () => { img.remove(); done({ ok: false, url }); };
      img.src = url;
      document.body.appendChild(img);
    `,
      picture,
    );
    expect(r.ok && r.width === 128, `asset image ${JSON.stringify(r)}`);
  });

  await check("a screenshot of the window is saved", async () => {
    const png = Buffer.from(await session.get("/screenshot"), "base64");
    const file = path.join(out, "window.png");
    fs.writeFileSync(file, png);
    expect(png.subarray(1, 4).toString() === "PNG" && png.length > 1000, "not a PNG picture");
  });

  await check("every command name reaches the dispatcher", async () => {
    const names = catalogueNames();
    expect(names.length === 148, `${names.length} names in the catalogue`);
    // Commands without arguments that reach outside the test's folders are left to the unit tests.
    const outside = new Set(["open_download_page", "google_drive_sign_in"]);
    const r = await session.runAsync(
      `
      const done = arguments[arguments.length - 1];
      (async () => {
        const missing = [];
        for (const name of arguments[0]) {
          const res = await fetch('ipc://localhost/' + name, { method: 'POST', body: '{}' });
          const body = await res.json();
          if (res.status === 404 || body === 'command ' + name + ' not found') missing.push(name);
        }
        return missing;
      })().then(done, (e) => done('error: ' + e));
    `,
      names.filter((n) => !outside.has(n)),
    );
    expect(Array.isArray(r) && r.length === 0, `not dispatched: ${JSON.stringify(r)}`);
  });

  await check("unknown names and malformed arguments answer the shell's errors", async () => {
    const r = await session.runAsync(`
      const done = arguments[arguments.length - 1];
      const call = async (name, body) => {
        const res = await fetch('ipc://localhost/' + name, { method: 'POST', body });
        return { status: res.status, body: await res.json() };
      };
      (async () => [
        await call('Undo', '{}'),
        await call('undo%20', '{}'),
        await call('change_dir', '{}'),
        await call('change_dir', JSON.stringify({ paneId: 'middle', tabId: 't', newPath: '/' })),
        await call('cancel_operation', JSON.stringify({ opId: 5 })),
      ])().then(done, (e) => done('error: ' + e));
    `);
    expect(r[0].status === 404 && r[0].body === "command Undo not found", JSON.stringify(r[0]));
    expect(r[1].status === 404 && r[1].body === "command undo  not found", JSON.stringify(r[1]));
    expect(r[2].body === "command change_dir missing required key paneId", JSON.stringify(r[2]));
    expect(
      typeof r[3].body === "string" && r[3].body.startsWith("invalid args `paneId` for command `change_dir`: "),
      JSON.stringify(r[3]),
    );
    expect(
      r[4].body === "invalid args `opId` for command `cancel_operation`: invalid type: integer `5`, expected a string",
      JSON.stringify(r[4]),
    );
  });


  await check("keyboard: open a folder, go up (the folder left is selected), back and forward", async () => {
    const start = await untilPane(session, "the home folder in a focused view", (p) => p.path === `local://${home}` && p.drawn > 0 && p.focusInView);
    expect(start.mode === "grid", `view mode ${start.mode}`);
    await press(session, "Home");
    await untilPane(session, "the cursor on Documents", (p) => p.cursor === "Documents" && p.selected.includes("Documents"));
    await press(session, "Enter");
    await untilPane(session, "Documents opened", (p) => p.path === `local://${home}/Documents` && p.drawn === 1);
    await press(session, "Backspace");
    const up = await untilPane(session, "back in home", (p) => p.path === `local://${home}` && p.drawn > 1);
    await untilPane(session, "Documents selected after going up", (p) => p.selected.length === 1 && p.selected[0] === "Documents" && p.cursor === "Documents");
    expect(up.focusInView, "the view lost the focus");
    await press(session, "Alt", "ArrowLeft");
    await untilPane(session, "back in Documents", (p) => p.path === `local://${home}/Documents`);
    await press(session, "Alt", "ArrowRight");
    await untilPane(session, "forward in home", (p) => p.path === `local://${home}`);
    await press(session, "Alt", "ArrowUp");
    await untilPane(session, "the parent of home with the home folder selected", (p) => p.path === `local://${path.dirname(home)}` && p.selected[0] === path.basename(home));
    await press(session, "Alt", "ArrowLeft");
    await untilPane(session, "back in home again", (p) => p.path === `local://${home}`);
  });

  await check("keyboard: switch views", async () => {
    for (const [key, mode] of [["2", "list"], ["3", "compact"], ["4", "columns"], ["1", "grid"]]) {
      await press(session, "Control", key);
      await untilPane(session, `the ${mode} view`, (p) => p.mode === mode && p.drawn > 0);
    }
    // The column view shows the home folder's parents as columns.
    await press(session, "Control", "4");
    const columns = await until("side columns", () =>
      session.run(`return document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="miller-side"]').length;`),
    );
    expect(columns === home.split("/").length - 1, `${columns} side columns for ${home}`);
    await press(session, "Control", "2");
    await untilPane(session, "the list view", (p) => p.mode === "list");
  });

  await check("keyboard: select with Shift and Ctrl", async () => {
    // Folders first, then files by name: Documents, alpha, beta, delta, gamma, notes.
    await untilPane(session, "the home folder", (p) => p.path === `local://${home}` && p.focusInView);
    await press(session, "Home");
    await press(session, "ArrowDown");
    await untilPane(session, "alpha.txt", (p) => p.cursor === "alpha.txt");
    await press(session, "Shift", "ArrowDown");
    await press(session, "Shift", "ArrowDown");
    let p = await untilPane(session, "three selected", (p) => p.selected.length === 3);
    expect(JSON.stringify(p.selected) === JSON.stringify(["alpha.txt", "beta.txt", "delta.txt"]), `selected ${p.selected}`);
    // The free space of the folder's volume follows when the core reports it.
    expect(/^3 other items selected \(26 bytes\)(, Free space: .+)?$/.test(p.status), `status ${p.status}`);
    // Ctrl moves the cursor alone; Ctrl+Space adds the cursor entry.
    await press(session, "Control", "ArrowDown");
    await press(session, "Control", "ArrowDown");
    await untilPane(session, "the cursor on notes.txt", (p) => p.cursor === "notes.txt" && p.selected.length === 3);
    await press(session, "Control", "Space");
    p = await untilPane(session, "four selected", (p) => p.selected.length === 4);
    expect(p.selected.includes("notes.txt") && !p.selected.includes("gamma.txt"), `selected ${p.selected}`);
    // Shift extends from the anchor (notes.txt) up to Documents.
    await press(session, "Shift", "Home");
    p = await untilPane(session, "all entries selected", (p) => p.selected.length === 6);
    await press(session, "ArrowDown");
    p = await untilPane(session, "a plain move selects one", (p) => p.selected.length === 1);
    expect(p.selected[0] === "alpha.txt", `selected ${p.selected}`);
    // Typing filters the names; Backspace edits the filter, Escape clears it.
    await press(session, "t");
    await press(session, "a");
    p = await untilPane(session, "the names containing \"ta\"", (p) => p.drawn === 2);
    expect(p.selected.length === 1 && p.selected[0] === "beta.txt", `selected ${p.selected}`);
    const filterText = () =>
      session.run(`return document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="filter-input"]')?.value ?? null;`);
    await press(session, "Backspace");
    // Every name here contains "t".
    await untilPane(session, "the names containing \"t\"", (p) => p.drawn === 6 && p.path === `local://${home}`);
    expect((await filterText()) === "t", `filter ${await filterText()}`);
    await press(session, "Escape");
    await until("the filter cleared", async () => (await filterText()) === null);
    p = await activePane(session);
    expect(p.path === `local://${home}` && p.drawn === 6, `after Escape ${JSON.stringify(p)}`);
  });

  await check("a folder of 100,000 entries appears, sorts by name, size and date as the listing order says, and scrolls", async () => {
    const N = 100_000;
    const big = path.join(work, "big");
    fs.mkdirSync(big);
    const base = Date.UTC(2020, 0, 1) / 1000;
    for (let i = 0; i < N; i++) {
      const fd = fs.openSync(path.join(big, `f-${String(i).padStart(6, "0")}.dat`), "w");
      // Sparse files: distinct sizes and times in orders of their own.
      fs.ftruncateSync(fd, (i * 7919) % 100_003);
      const t = base + ((i * 104_729) % 100_019);
      fs.futimesSync(fd, t, t);
      fs.closeSync(fd);
    }
    await startRecorder(session, `local://${big}`, N);
    const started = Date.now();
    const launch = track(spawn(exe, [big], { env, stdio: ["ignore", "inherit", "inherit"] }));
    const exit = await waitExit(launch, STEP_TIMEOUT);
    expect(exit.code === 0, `the launch with the folder ended with ${JSON.stringify(exit)}`);
    const seen = await until("the complete listing", () => session.run("return window.__listingSeen ?? null;"), 120_000);
    console.log(`     launch with the folder: first rows after ${seen.first - started} ms, complete listing after ${seen.complete - started} ms (${seen.rows} rows drawn, status "${seen.status}")`);
    expect(seen.rows < 400, `${seen.rows} rows drawn for ${N} entries`);
    expect(/^100[,.\s\u00a0\u202f]?000 items/.test(seen.status), `status ${seen.status}`);

    // The core's entries, put in the listing order by the test itself.
    const core = await session.runAsync(
      `
      const done = arguments[arguments.length - 1];
      fetch('ipc://localhost/list_entries', { method: 'POST', body: JSON.stringify({ path: arguments[0] }) })
        .then((r) => r.json()).then((list) => done(list.map((e) => [e.name, e.size, e.modified])), (e) => done(String(e)));
    `,
      `local://${big}`,
    );
    expect(Array.isArray(core) && core.length === N, `list_entries answered ${String(core).slice(0, 200)}`);
    const byName = [...core].sort((a, b) => nameOrder(a[0], b[0])).map((e) => e[0]);
    const bySize = [...core].sort((a, b) => a[1] - b[1] || nameOrder(a[0], b[0])).map((e) => e[0]);
    const byDate = [...core].sort((a, b) => a[2] - b[2] || nameOrder(a[0], b[0])).map((e) => e[0]);

    await untilPane(session, "the list view of the big folder", (p) => p.mode === "list");

    const samples = async (order, label) => {
      const probe = await drawnAt(session, 0);
      const rowHeight = (probe.scrollHeight - 31 - 16) / N;
      for (const at of [0, 1234, 50_000, 77_777, N - 1]) {
        const shot = await drawnAt(session, Math.max(0, at * rowHeight - 100));
        expect(shot.rows.length > 0 && shot.rows.length < 120, `${label}: ${shot.rows.length} rows drawn at ${at}`);
        const hit = shot.rows.find(([i]) => i === at);
        expect(hit, `${label}: entry ${at} not drawn (rows ${shot.rows[0]?.[0]}..${shot.rows.at(-1)?.[0]})`);
        for (const [i, name] of shot.rows) expect(order[i] === name, `${label}: entry ${i} is ${name}, the listing order has ${order[i]}`);
      }
    };
    await samples(byName, "by name");
    const clickHeader = async (column) => {
      const el = await session.post("/element", { using: "css selector", value: `[data-testid^="pane-"][data-active="true"] [data-testid="header-${column}"]` });
      await session.post(`/element/${Object.values(el)[0]}/click`);
    };
    await clickHeader("size");
    await until("sorted by size", async () => (await drawnAt(session, 0)).rows[0]?.[1] === bySize[0]);
    await samples(bySize, "by size");
    await clickHeader("modified");
    await until("sorted by date", async () => (await drawnAt(session, 0)).rows[0]?.[1] === byDate[0]);
    await samples(byDate, "by date");
    await clickHeader("modified");
    await until("sorted by date, descending", async () => (await drawnAt(session, 0)).rows[0]?.[1] === byDate[N - 1]);
    await clickHeader("name");
    await until("sorted by name", async () => (await drawnAt(session, 0)).rows[0]?.[1] === byName[0]);

    // Keyboard movement to the end scrolls there.
    await session.run(`document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]').focus();`);
    // With no cursor the first key puts it on the first entry; End then goes to the last.
    await session.run(`document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]').focus();`);
    await press(session, "End");
    await press(session, "End");
    const end = await untilPane(session, "the cursor on the last entry", (p) => p.cursor === byName[N - 1]);
    expect(end.drawn < 120, `${end.drawn} rows drawn at the end`);

    // Opened from its parent with the keyboard, the listing streams in.
    await press(session, "Backspace");
    await untilPane(session, "the parent with the big folder selected", (p) => p.path === `local://${work}` && p.selected[0] === "big");
    await startRecorder(session, `local://${big}`, N);
    const opened = Date.now();
    await press(session, "Enter");
    const again = await until("the complete listing", () => session.run("return window.__listingSeen ?? null;"), 120_000);
    console.log(`     Enter on the folder: first rows after ${again.first - opened} ms, complete listing after ${again.complete - opened} ms`);
    const png = Buffer.from(await session.get("/screenshot"), "base64");
    fs.writeFileSync(path.join(out, "window-big-folder.png"), png);
  });

  // ---- the window's parts ----------------------------------------------------------------------
  const activeView = () =>
    session.run(`document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]')?.focus();`);
  const focusedTestId = () => session.run(`return document.activeElement?.dataset?.testid ?? null;`);

  await check("keyboard: the path bar completes with Tab and opens the completed folder", async () => {
    await activeView();
    await press(session, "Control", "l");
    await until("the location entry focused", async () => (await focusedTestId()) === "path-input");
    await typeText(session, `${home}/Docu`);
    await until("the suggestion of Documents", () =>
      session.run(`return [...document.querySelectorAll('[data-testid="path-suggestion"]')].some((o) => o.dataset.path === arguments[0]);`, `local://${home}/Documents`),
    );
    await press(session, "Tab");
    const value = await until("the completed text", async () => {
      const v = await session.run(`return document.querySelector('[data-testid="path-input"]')?.value ?? null;`);
      return v && v.replace(/\/$/, "").endsWith("/Documents") ? v : null;
    });
    expect(value.includes(home), `completed to ${value}`);
    await press(session, "Enter");
    const p = await untilPane(session, "Documents opened from the path bar", (p) => p.path === `local://${home}/Documents`);
    await until("the view focused", async () => (await activePane(session)).focusInView);
    expect(p.drawn === 1, `${p.drawn} entries drawn in Documents`);
  });

  const tabsOf = (side) =>
    session.run(`return [...document.querySelectorAll('[data-testid="pane-${side}"] [data-testid="tab"]')].map((t) => t.dataset.tabId);`);

  await check("keyboard: a new tab opens in the active pane", async () => {
    await activeView();
    const before = await session.run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]').dataset.pane;`);
    // A single tab shows no strip.
    const n = Math.max(1, (await tabsOf(before)).length);
    await press(session, "Control", "t");
    const tabs = await until("a tab more in the strip", async () => {
      const t = await tabsOf(before);
      return t.length === n + 1 ? t : null;
    });
    expect(tabs.length === n + 1, `tabs ${tabs}`);
  });

  await check("a tab dragged onto the other pane's strip moves there (split view on)", async () => {
    // WebKitWebDriver performs no HTML drag and drop from pointer actions: the drag events are
    // dispatched on the elements, with a DataTransfer, as the web view would.
    const side = await session.run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]').dataset.pane;`);
    const other = side === "left" ? "right" : "left";
    await press(session, "F3");
    await until("split view", () => session.run(`return !!document.querySelector('[data-testid="pane-${other}"] [data-testid="tab-list"]');`));
    const from = await tabsOf(side);
    const into = await tabsOf(other);
    const moved = from[from.length - 1];
    await session.run(
      `
      const [side, other, moved] = arguments;
      const dt = new DataTransfer();
      const fire = (el, type) => {
        const r = el.getBoundingClientRect();
        el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r.right - 2, clientY: r.top + r.height / 2 }));
      };
      const tab = document.querySelector('[data-testid="pane-' + side + '"] [data-testid="tab"][data-tab-id="' + moved + '"]');
      const list = document.querySelector('[data-testid="pane-' + other + '"] [data-testid="tab-list"]');
      fire(tab, 'dragstart');
      fire(list, 'dragenter');
      fire(list, 'dragover');
      fire(list, 'drop');
      fire(tab, 'dragend');
    `,
      side,
      other,
      moved,
    );
    await until("the tab in the other pane", async () => (await tabsOf(other)).includes(moved));
    expect(!(await tabsOf(side)).includes(moved), "the tab is still in its pane");
    expect((await tabsOf(other)).length === into.length + 1, "the other pane did not gain one tab");
    const active = await session.run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]').dataset.pane;`);
    expect(active === other, `the active pane is ${active}`);
  });

  await check("preferences changed in the window persist in settings.json", async () => {
    // Ctrl+H shows hidden files; F9 hides the sidebar and shows it again.
    await activeView();
    await press(session, "Control", "h");
    await until("settings.json with showHidden", () => readSettings()?.showHidden === true);
    await press(session, "F9");
    await until("the sidebar hidden", () => session.run(`return !document.querySelector('[data-testid="sidebar"]');`));
    await press(session, "F9");
    await until("the sidebar shown", () => session.run(`return !!document.querySelector('[data-testid="sidebar"]');`));
    await activeView();
    await press(session, "Control", "h");
    await until("settings.json without showHidden", () => readSettings()?.showHidden === false);
  });

  await check("a file created in the shown folder appears in the view", async () => {
    await activeView();
    await press(session, "Control", "l");
    await until("the location entry focused", async () => (await focusedTestId()) === "path-input");
    await typeText(session, home);
    await press(session, "Enter");
    await untilPane(session, "the home folder", (p) => p.path === `local://${home}` && p.drawn > 0);
    fs.writeFileSync(path.join(home, "touched.txt"), "");
    await until("touched.txt in the view", () =>
      session.run(`return [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="entry"]')].some((e) => e.dataset.name === 'touched.txt');`),
    );
  });

  await check("files dragged in from another application reach the page as a drop with their paths", async () => {
    await session.run(`window.__drops = []; window.__TOVREL__.listen("drag-drop", (p) => window.__drops.push(p));`);
    const dropped = path.join(home, "notes.txt");
    // A GTK window of another process drags the file to the middle of this window.
    const source = track(
      // Debian's own interpreter, which has the GTK bindings.
      spawn("/usr/bin/python3", [path.join(here, "drag_source.py"), dropped, "640", "400"], { env, stdio: ["ignore", "inherit", "inherit"] }),
    );
    const ended = await waitExit(source, STEP_TIMEOUT);
    expect(ended.code === 0, `the drag source ended with ${JSON.stringify(ended)}`);
    const drops = await until("the drop event", () => session.run("return window.__drops.length ? window.__drops : null;"));
    expect(drops.length === 1, `${drops.length} drop events`);
    expect(JSON.stringify(drops[0].paths) === JSON.stringify([dropped]), `dropped paths ${JSON.stringify(drops[0].paths)}`);
    const { x, y } = drops[0].position;
    // Screen point 640,400 in the web view, less the window frame's few pixels.
    expect(Math.abs(x - 640) <= 16 && Math.abs(y - 400) <= 16, `dropped at ${x},${y}`);
  });

  await check("each of the 12 palettes renders in light and dark", async () => {
    // Chosen as the user does: the main menu's Theme submenu and its style buttons.
    const text = fs.readFileSync(path.join(repo, "web/src/theme/palettes.ts"), "utf8");
    const palettes = [...text.matchAll(/id: "([a-z]+)",\s*name: "([^"]+)"/g)].map((m) => [m[1], m[2]]);
    expect(palettes.length === 12, `${palettes.length} palettes`);
    const menuOpen = () => session.run(`return !!document.querySelector('[data-testid="popup-menu"]');`);
    const openMenu = async () => {
      if (!(await menuOpen())) await click(session, '[data-testid="main-menu"]');
      await until("the main menu", menuOpen);
    };
    const closeMenu = async () => {
      if (await menuOpen()) await press(session, "Escape");
      await until("the main menu closed", async () => !(await menuOpen()));
    };
    const seen = new Set();
    for (const [id, name] of palettes) {
      await openMenu();
      await click(session, '[data-testid="menu-submenu"][data-label="Theme"]');
      await until("the Theme submenu", () => session.run(`return !!document.querySelector('[data-testid="popup-submenu"]');`));
      await click(session, `[data-testid="popup-submenu"] [data-testid="menu-item"][data-label="${name}"]`);
      await closeMenu();
      for (const scheme of ["light", "dark"]) {
        await openMenu();
        await click(session, `[data-testid="main-menu-header"] [aria-label="${scheme === "light" ? "Light style" : "Dark style"}"]`);
        await closeMenu();
        await until(`${id} ${scheme}`, () => session.run(`return document.documentElement.getAttribute('data-mantine-color-scheme') === arguments[0];`, scheme));
        await sleep(300);
        const look = await session.run(`
          const pick = (sel) => { const el = document.querySelector(sel); return el ? getComputedStyle(el).backgroundColor : ''; };
          return [pick('[data-testid="header-bar"]'), pick('[data-testid="sidebar"]'), pick('[data-testid="file-view"]'), getComputedStyle(document.body).color].join('|');
        `);
        seen.add(look);
        const png = Buffer.from(await session.get("/screenshot"), "base64");
        fs.writeFileSync(path.join(out, `palette-${id}-${scheme}.png`), png);
        expect(png.subarray(1, 4).toString() === "PNG", "not a PNG picture");
      }
      await until(`settings.json with the palette ${id}`, () => readSettings()?.palette === id);
    }
    expect(seen.size >= 12, `only ${seen.size} different looks for 24 palette and style pairs`);
    expect(readSettings()?.theme === "dark", `settings.json theme ${readSettings()?.theme}`);
  });

  await check("the sidebar lists the places and roots of the sidebar command and opens one", async () => {
    const data = (await ipc(session, "sidebar")).body;
    const shown = await until("the sidebar's rows", () =>
      session.run(`
        const rows = [...document.querySelectorAll('[data-testid="bookmark"], [data-testid="sidebar-item"]')].map((r) => r.dataset.path);
        return rows.length > 0 ? rows : null;
      `),
    );
    const places = data.places.map((p) => p.path).filter((p) => p !== "network:///" && p !== "computer:///");
    for (const p of places) expect(shown.includes(p), `place ${p} not shown (${shown})`);
    const local = data.devices.find((d) => d.kind === "local");
    for (const r of local?.roots ?? []) expect(shown.includes(r.path), `root ${r.path} not shown (${shown})`);
    const root = (local?.roots ?? []).find((r) => r.kind === "root")?.path ?? places[0];
    await click(session, `[data-testid="sidebar"] [data-path="${root}"]`);
    await untilPane(session, `${root} opened from the sidebar`, (p) => p.path === root);
  });

  await check("the folder tree expands a folder of 500 subfolders", async () => {
    const many = path.join(home, "many");
    fs.mkdirSync(many);
    for (let i = 0; i < 500; i++) fs.mkdirSync(path.join(many, `d${String(i).padStart(3, "0")}`));
    await activeView();
    await press(session, "Control", "l");
    await until("the location entry focused", async () => (await focusedTestId()) === "path-input");
    await typeText(session, home);
    await press(session, "Enter");
    await untilPane(session, "the home folder", (p) => p.path === `local://${home}`);
    const node = `[data-testid="tree-node"][data-path="local://${many}"]`;
    await until("many in the tree", () => session.run(`return !!document.querySelector(arguments[0]);`, node));
    await session.run(`document.querySelector(arguments[0]).querySelector('[data-testid="tree-toggle"]').click();`, node);
    const shown = await until("the 500 subfolders", async () => {
      const r = await session.run(
        `
        const rows = [...document.querySelectorAll('[data-testid="tree-node"]')].filter((n) => n.dataset.path.startsWith(arguments[0]));
        const tree = document.querySelector('[data-testid="folder-tree"]');
        tree.scrollTop = tree.scrollHeight;
        return { rows: rows.length, names: rows.map((n) => n.dataset.path.split('/').pop()), expanded: document.querySelector(arguments[1])?.dataset.expanded };
      `,
        `local://${many}/`,
        node,
      );
      return r.rows > 0 && r.names.includes("d499") ? r : null;
    });
    expect(shown.expanded === "true", `expanded ${shown.expanded}`);
  });

  // ---- bookmarks, the prompt and failure explanations ------------------------------------------------
  const projects = path.join(home, "Projects");
  fs.mkdirSync(projects);
  const projectsLocation = `local://${projects}`;
  const bookmarkRow = `[data-testid="bookmark"][data-path="${projectsLocation}"]`;
  const openTyped = async (location) => {
    await activeView();
    await press(session, "Control", "l");
    await until("the location entry focused", async () => (await focusedTestId()) === "path-input");
    await typeText(session, location);
    await press(session, "Enter");
  };
  const placesSetting = () => readSettings()?.sidebarPlaces ?? null;

  await check("keyboard: the bookmark shortcut adds the folder to the sidebar and settings.json; the sidebar opens it", async () => {
    await openTyped(projects);
    await untilPane(session, "Projects opened", (p) => p.path === projectsLocation && p.focusInView);
    expect(!(await session.run(`return !!document.querySelector(arguments[0]);`, bookmarkRow)), "Projects is a bookmark already");
    // Ctrl+D: the `bookmark` action of the default keymap.
    await press(session, "Control", "d");
    await until("the Projects bookmark in the sidebar", () => session.run(`return !!document.querySelector(arguments[0]);`, bookmarkRow));
    const places = await until("settings.json with the Projects bookmark", () => {
      const s = placesSetting();
      return s?.folders?.some((f) => f.path === projectsLocation) ? s : null;
    });
    const folder = places.folders.find((f) => f.path === projectsLocation);
    expect(folder.name === "Projects", `the bookmark is stored as ${JSON.stringify(folder)}`);
    const toggle = await session.run(`const b = document.querySelector('[data-testid="path-bookmark"]'); return b ? [b.getAttribute('aria-label'), b.getAttribute('aria-pressed')] : null;`);
    expect(JSON.stringify(toggle) === JSON.stringify(["Remove from Bookmarks", "true"]), `the path bar's bookmark button ${JSON.stringify(toggle)}`);
    // Elsewhere, a click on the bookmark opens the folder.
    await openTyped(home);
    await untilPane(session, "the home folder", (p) => p.path === `local://${home}`);
    await click(session, bookmarkRow);
    await untilPane(session, "Projects opened from its bookmark", (p) => p.path === projectsLocation);
  });

  await check("keyboard: renaming a bookmark through its menu and prompt; Escape cancels a second rename", async () => {
    const label = () => session.run(`return document.querySelector(arguments[0])?.textContent ?? null;`, bookmarkRow);
    const menuItems = () =>
      session.run(`return [...document.querySelectorAll('[data-testid="popup-menu"] [data-testid="menu-item"]')].map((i) => [i.dataset.label, i.dataset.active]);`);
    const promptShown = () => session.run(`return !!document.querySelector('[data-testid="prompt-input"]');`);
    const rename = async (text, finish) => {
      await session.run(`document.querySelector(arguments[0]).focus();`, bookmarkRow);
      await press(session, "Shift", "F10");
      await until("the bookmark's menu", async () => (await menuItems()).length > 0);
      // Type-ahead: "r" goes from "Open" to the first entry starting with it.
      await press(session, "r");
      const items = await until("Rename… active", async () => {
        const list = await menuItems();
        return list.some(([l, a]) => l === "Rename\u2026" && a === "true") ? list : null;
      });
      expect(items.some(([l]) => l === "Remove from Bookmarks"), `menu ${JSON.stringify(items)}`);
      await press(session, "Enter");
      const dialog = await until("the prompt with its text selected", () =>
        session.run(`
          const input = document.querySelector('[data-testid="prompt-input"]');
          // Focus comes first, the selection of the whole name a moment later.
          if (!input || document.activeElement !== input || input.selectionStart !== 0 || input.selectionEnd !== input.value.length) return null;
          const box = input.closest('[role="dialog"]');
          return { value: input.value, start: input.selectionStart, title: box?.querySelector('h2, .mantine-Modal-title')?.textContent ?? null, label: box?.querySelector('label')?.textContent ?? null };
        `),
      );
      expect(dialog.title === "Rename Shortcut" && dialog.label === "Display name", `prompt ${JSON.stringify(dialog)}`);
      await typeText(session, text);
      await press(session, finish);
      await until("the prompt closed", async () => !(await promptShown()));
      return dialog.value;
    };

    const first = await rename("Work", "Enter");
    expect(first === "Projects", `the prompt started with ${first}`);
    await until("the bookmark named Work", async () => (await label()) === "Work");
    await until("settings.json with the name Work", () => placesSetting()?.names?.[projectsLocation] === "Work");

    const before = JSON.stringify(placesSetting());
    const second = await rename("Other", "Escape");
    expect(second === "Work", `the second prompt started with ${second}`);
    await sleep(1500);
    expect((await label()) === "Work", `the bookmark is named ${await label()} after Escape`);
    expect(JSON.stringify(placesSetting()) === before, `settings.json changed after Escape: ${JSON.stringify(placesSetting())}`);
  });

  // The explanation the window's failure module gives, loaded from its source (types stripped by the
  // page build's esbuild).
  const failureModules = async () => {
    const { transformSync } = await import(path.join(repo, "web/node_modules/esbuild/lib/main.js"));
    const load = async (rel) => {
      const code = transformSync(fs.readFileSync(path.join(repo, "web/src", rel), "utf8"), { loader: "ts", format: "esm" }).code;
      const file = path.join(work, rel.replace(/\//g, "-").replace(/\.ts$/, ".mjs"));
      fs.writeFileSync(file, code);
      return import(file);
    };
    return { explain: await load("failures/explain.ts"), targets: await load("servers/targets.ts") };
  };

  await check("a server location whose back end is missing shows the explanation of its failure", async () => {
    const { explain, targets } = await failureModules();
    const location = "ssh://nohost.invalid/home";
    await openTyped(location);
    const shown = await until("the failure bar", () =>
      session.run(`
        const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
        const bar = pane?.querySelector('[data-testid="failure-bar"]');
        if (!bar) return null;
        const text = (id) => bar.querySelector('[data-testid="' + id + '"]')?.textContent ?? null;
        return { path: pane.dataset.path, title: text('failure-title'), message: text('failure-message'), details: text('failure-details'),
                 role: bar.getAttribute('role'), actions: [...bar.querySelectorAll('button[data-testid^="failure-"]')].map((b) => b.textContent) };
      `),
    );
    expect(shown.path === location, `the pane shows ${shown.path}`);
    // The core's own answer for that location.
    const pane = await session.run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]').dataset.pane;`);
    const tabId = await session.run(
      `return [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="tab"]')].find((t) => t.getAttribute('aria-selected') === 'true')?.dataset.tabId ?? null;`,
    );
    expect(tabId, "no selected tab in the active pane's strip");
    const answer = await session.runAsync(
      `
      const done = arguments[arguments.length - 1];
      const onUpdate = window.__TOVREL__.channel(() => undefined);
      fetch('ipc://localhost/connect_remote_location', { method: 'POST', body: JSON.stringify({ ...arguments[0], onUpdate }) })
        .then(async (r) => done({ ok: r.ok, body: await r.json() }), (e) => done({ ok: false, body: String(e) }));
    `,
      { paneId: pane, tabId, path: location, requestId: "e2e-explain" },
    );
    expect(!answer.ok && answer.body?.kind && answer.body.service === "ssh", `the core answered ${JSON.stringify(answer)}`);
    const failure = answer.body;
    const target = targets.targetOf(location);
    const want = explain.explainFailure(failure, { name: targets.defaultLabel(target), connected: false, context: "folder" });
    expect(shown.title === want.title, `title "${shown.title}", the explanation "${want.title}"`);
    expect(shown.message === want.message, `message "${shown.message}", the explanation "${want.message}"`);
    expect((shown.details ?? "").includes(failure.message), `details ${JSON.stringify(shown.details)} without "${failure.message}"`);
    expect(shown.role === "alert", `role ${shown.role}`);
    // Back to a local folder for the checks that follow.
    await openTyped(home);
    await untilPane(session, "the home folder", (p) => p.path === `local://${home}`);
  });


  // ---- the trash: moving to it, deleting for good and emptying it, from the keyboard ---------------
  const binDir = path.join(work, "to bin");
  fs.mkdirSync(binDir);
  for (const n of ["first.txt", "second.txt", "third.txt"]) fs.writeFileSync(path.join(binDir, n), `${n}\n`);
  const trashRoot = path.join(dataHome, "Trash");
  const realWork = fs.realpathSync(work);
  const inTrashDir = (sub) => {
    try {
      return fs.readdirSync(path.join(trashRoot, sub)).sort();
    } catch {
      return [];
    }
  };
  // trash-cli's own view of the trash (it honours XDG_DATA_HOME): the original paths it lists.
  const trashList = async () => {
    const child = spawn("trash-list", [], { env: { ...process.env, XDG_DATA_HOME: dataHome, HOME: home }, stdio: ["ignore", "pipe", "pipe"] });
    let text = "";
    child.stdout.on("data", (d) => (text += d.toString()));
    const [code] = await once(child, "exit");
    expect(code === 0, `trash-list ended with ${code}`);
    return text
      .split("\n")
      .map((l) => l.replace(/^\S+ \S+ /, ""))
      .filter((p) => p.startsWith(work) || p.startsWith(realWork));
  };
  const names = () =>
    session.run(`return [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="entry"]')].map((e) => e.dataset.name);`);
  // The open confirmation: its title, message, button and whether the button has the focus.
  const confirmation = () =>
    session.run(`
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
  const openConfirmation = (what) => until(what, async () => {
    const c = await confirmation();
    return c && c.focused ? c : null;
  });
  const closedConfirmation = () => until("the confirmation closed", async () => (await confirmation()) === null);
  const onDisk = (n) => fs.existsSync(path.join(binDir, n));
  // Focuses the active view and selects one entry with the cursor keys.
  const selectEntry = async (name) => {
    await activeView();
    await press(session, "Home");
    const order = await names();
    // The grid lays entries out in rows: the next one is to the right.
    const next = (await activePane(session)).mode === "grid" ? "ArrowRight" : "ArrowDown";
    for (let i = 0; i < order.indexOf(name); i++) await press(session, next);
    await untilPane(session, `${name} selected`, (p) => p.selected.length === 1 && p.selected[0] === name && p.focusInView);
  };

  await check("keyboard: Delete asks “Move to Trash?”; Escape keeps the file, Enter moves it to the trash with an undo notice", async () => {
    await openTyped(binDir);
    await untilPane(session, "the folder to clear", (p) => p.path === `local://${binDir}` && p.drawn === 3 && p.focusInView);
    await selectEntry("first.txt");
    await press(session, "Delete");
    const asked = await openConfirmation("the confirmation");
    expect(asked.title === "Move to Trash?", `title ${JSON.stringify(asked)}`);
    expect(asked.message === "Move \u201cfirst.txt\u201d to the Trash?", `message ${JSON.stringify(asked)}`);
    expect(asked.button === "Move to Trash", `button ${JSON.stringify(asked)}`);
    await press(session, "Escape");
    await closedConfirmation();
    await sleep(1000);
    expect(onDisk("first.txt"), "first.txt left its folder after Escape");
    expect(inTrashDir("files").length === 0, `the trash holds ${inTrashDir("files")} after Escape`);
    expect((await names()).includes("first.txt"), "first.txt left the view after Escape");

    await untilPane(session, "the view focused again, first.txt selected", (p) => p.focusInView && p.selected[0] === "first.txt");
    await press(session, "Delete");
    await openConfirmation("the confirmation again");
    await press(session, "Enter");
    await closedConfirmation();
    await until("first.txt gone from the view", async () => !(await names()).includes("first.txt"));
    expect(!onDisk("first.txt"), "first.txt is still in its folder");
    expect(JSON.stringify(inTrashDir("files")) === '["first.txt"]', `the trash's files: ${inTrashDir("files")}`);
    expect(JSON.stringify(inTrashDir("info")) === '["first.txt.trashinfo"]', `the trash's info: ${inTrashDir("info")}`);
    const listed = await trashList();
    expect(JSON.stringify(listed) === JSON.stringify([path.join(fs.realpathSync(binDir), "first.txt")]), `trash-list: ${JSON.stringify(listed)}`);
    const p = await activePane(session);
    expect(p.selected.length === 0, `still selected: ${p.selected}`);
    const notice = await until("the undo notice", () =>
      session.run(`
        const n = [...document.querySelectorAll('[data-testid="notice"]')].find((e) => e.textContent.includes('moved to the'));
        return n ? { text: n.textContent, action: n.querySelector('[data-testid="notice-action"]')?.textContent ?? null } : null;
      `),
    );
    expect(notice.text.startsWith("\u201cfirst.txt\u201d moved to the Trash"), `notice ${JSON.stringify(notice)}`);
    expect(notice.action === "Undo", `notice ${JSON.stringify(notice)}`);
  });

  await check("the undo notice's Undo puts the trashed file back", async () => {
    await session.run(`
      const n = [...document.querySelectorAll('[data-testid="notice"]')].find((e) => e.textContent.includes('moved to the'));
      n.querySelector('[data-testid="notice-action"]').click();
    `);
    await until("first.txt back in its folder", () => onDisk("first.txt"));
    await until("first.txt back in the view", async () => (await names()).includes("first.txt"));
    expect(fs.readFileSync(path.join(binDir, "first.txt"), "utf8") === "first.txt\n", "first.txt came back with other content");
    expect(inTrashDir("files").length === 0 && inTrashDir("info").length === 0, `the trash still holds ${inTrashDir("files")} / ${inTrashDir("info")}`);
  });

  await check("keyboard: Shift+Delete asks “Delete permanently?” and Enter deletes the file for good", async () => {
    await selectEntry("second.txt");
    await press(session, "Shift", "Delete");
    const asked = await openConfirmation("the danger confirmation");
    expect(asked.title === "Delete permanently?", `title ${JSON.stringify(asked)}`);
    expect(asked.message === "\u201csecond.txt\u201d will be deleted immediately. This cannot be undone.", `message ${JSON.stringify(asked)}`);
    expect(asked.button === "Delete", `button ${JSON.stringify(asked)}`);
    await press(session, "Enter");
    await closedConfirmation();
    await until("second.txt gone from its folder", () => !onDisk("second.txt"));
    await until("second.txt gone from the view", async () => !(await names()).includes("second.txt"));
    expect(!inTrashDir("files").some((n) => n.startsWith("second")), `second.txt went to the trash: ${inTrashDir("files")}`);
    expect(onDisk("first.txt") && onDisk("third.txt"), "another file went with it");
  });

  await check("keyboard: the Trash place's menu empties the trash after its confirmation", async () => {
    // One item trashed by the window, one by trash-cli.
    await selectEntry("third.txt");
    await press(session, "Delete");
    await openConfirmation("the confirmation");
    await press(session, "Enter");
    await until("third.txt in the trash", () => inTrashDir("files").includes("third.txt"));
    const outside = path.join(work, "outside.txt");
    fs.writeFileSync(outside, "outside\n");
    const put = spawn("trash-put", [outside], { env: { ...process.env, XDG_DATA_HOME: dataHome, HOME: home }, stdio: "ignore" });
    const [code] = await once(put, "exit");
    expect(code === 0 && inTrashDir("files").length === 2, `trash-put ended with ${code}; the trash holds ${inTrashDir("files")}`);

    const trashPath = `local://${fs.realpathSync(path.join(trashRoot, "files"))}`;
    const row = `[data-testid="bookmark"][data-path="${trashPath}"]`;
    await until("the Trash place in the sidebar", () => session.run(`return !!document.querySelector(arguments[0]);`, row));
    await session.run(`document.querySelector(arguments[0]).focus();`, row);
    await press(session, "Shift", "F10");
    const menu = () =>
      session.run(`return [...document.querySelectorAll('[data-testid="popup-menu"] [data-testid="menu-item"]')].map((i) => [i.dataset.label, i.dataset.active]);`);
    await until("the Trash place's menu", async () => (await menu()).length > 0);
    // Type-ahead: "e" moves to the first entry starting with it.
    await press(session, "e");
    await until("“Empty Trash” active", async () => (await menu()).some(([l, a]) => l === "Empty Trash" && a === "true"));
    await press(session, "Enter");
    const asked = await openConfirmation("the danger confirmation");
    expect(asked.title === "Empty the Trash?", `title ${JSON.stringify(asked)}`);
    expect(asked.message === "All items in the Trash will be permanently deleted.", `message ${JSON.stringify(asked)}`);
    expect(asked.button === "Empty Trash", `button ${JSON.stringify(asked)}`);
    await press(session, "Enter");
    await closedConfirmation();
    await until("the trash emptied on disk", () => inTrashDir("files").length === 0 && inTrashDir("info").length === 0);
    const listed = await trashList();
    expect(listed.length === 0, `trash-list still lists ${JSON.stringify(listed)}`);
    expect(onDisk("first.txt"), "first.txt went with the trash");
  });

  // ---- new folders and renaming in place, from the keyboard ----------------------------------------
  const renameDir = path.join(work, "to rename");
  fs.mkdirSync(renameDir);
  fs.writeFileSync(path.join(renameDir, "draft.txt"), "draft\n");
  fs.writeFileSync(path.join(renameDir, "other.md"), "other\n");
  // What find(1) sees in the folder (relative paths, sorted), the strongest word on what is on disk.
  const found = async (...args) => {
    const child = spawn("find", [".", "-mindepth", "1", ...args], { cwd: renameDir, stdio: ["ignore", "pipe", "pipe"] });
    let text = "";
    child.stdout.on("data", (d) => (text += d.toString()));
    const [code] = await once(child, "exit");
    expect(code === 0, `find ended with ${code}`);
    return text.split("\n").filter(Boolean).map((l) => l.replace(/^\.\//, "")).sort();
  };
  // The name editor when it has the focus: its text, selection and label.
  const editor = () =>
    session.run(`
      const el = document.activeElement;
      if (!el || el.dataset.testid !== 'rename-input') return null;
      const item = el.closest('[data-testid="entry"]');
      return { value: el.value, start: el.selectionStart, end: el.selectionEnd, label: el.getAttribute('aria-label'), entry: item?.dataset.name ?? null, renaming: !!item?.classList.contains('item--renaming') };
    `);
  const editorGone = () => until("the name editor closed", async () => session.run(`return !document.querySelector('[data-testid="rename-input"]');`));

  await check("keyboard: F2 edits a file's name with its stem selected; Enter renames it on disk and selects it", async () => {
    await openTyped(renameDir);
    await untilPane(session, "the folder to rename in", (p) => p.path === `local://${renameDir}` && p.drawn === 2 && p.focusInView);
    await selectEntry("draft.txt");
    await press(session, "F2");
    const shown = await until("the name editor", editor);
    expect(shown.value === "draft.txt" && shown.start === 0 && shown.end === 5, `editor ${JSON.stringify(shown)}`);
    expect(shown.label === "Rename draft.txt" && shown.entry === "draft.txt" && shown.renaming, `editor ${JSON.stringify(shown)}`);
    // Typing replaces the stem and keeps the extension.
    await typeText(session, "final");
    await until("the typed name", async () => (await editor())?.value === "final.txt");
    await press(session, "Enter");
    await editorGone();
    await until("final.txt on disk", async () => JSON.stringify(await found()) === '["final.txt","other.md"]');
    expect(fs.readFileSync(path.join(renameDir, "final.txt"), "utf8") === "draft\n", "final.txt lost its content");
    await untilPane(session, "final.txt selected in a focused view", (p) => p.selected.length === 1 && p.selected[0] === "final.txt" && p.cursor === "final.txt" && p.focusInView);
  });

  await check("keyboard: Escape during a rename changes nothing", async () => {
    await selectEntry("other.md");
    await press(session, "F2");
    await until("the name editor on other.md", async () => (await editor())?.entry === "other.md");
    await typeText(session, "changed");
    await press(session, "Escape");
    await editorGone();
    await sleep(1000);
    const disk = await found();
    expect(JSON.stringify(disk) === '["final.txt","other.md"]', `on disk ${JSON.stringify(disk)}`);
    expect(JSON.stringify((await names()).sort()) === '["final.txt","other.md"]', `in the view ${await names()}`);
    await untilPane(session, "the view focused, other.md selected", (p) => p.focusInView && p.selected[0] === "other.md");
  });

  await check("keyboard: the new-folder shortcut makes “Untitled Folder” and renames it in place; Enter renames it on disk", async () => {
    await activeView();
    await press(session, "Control", "Shift", "n");
    await until("Untitled Folder on disk", async () => (await found("-type", "d")).includes("Untitled Folder"));
    const shown = await until("the name editor on the new folder", async () => {
      const e = await editor();
      return e?.entry === "Untitled Folder" ? e : null;
    });
    // A folder's whole name is selected.
    expect(shown.value === "Untitled Folder" && shown.start === 0 && shown.end === "Untitled Folder".length, `editor ${JSON.stringify(shown)}`);
    await typeText(session, "Reports");
    await press(session, "Enter");
    await editorGone();
    await until("Reports on disk instead", async () => JSON.stringify(await found("-type", "d")) === '["Reports"]');
    await untilPane(session, "Reports selected", (p) => p.selected.length === 1 && p.selected[0] === "Reports" && p.focusInView);
  });

  await check("keyboard: “a/b/c” typed as a new folder's name makes the nested folders and opens a/b with c selected", async () => {
    await activeView();
    await press(session, "Control", "Shift", "n");
    await until("the name editor on the new folder", async () => (await editor())?.entry === "Untitled Folder");
    await typeText(session, "a/b/c");
    await press(session, "Enter");
    await untilPane(session, "a/b opened with c selected", (p) => p.path === `local://${renameDir}/a/b` && p.selected.length === 1 && p.selected[0] === "c");
    const dirs = await found("-type", "d");
    expect(JSON.stringify(dirs) === '["Reports","a","a/b","a/b/c"]', `folders on disk ${JSON.stringify(dirs)}`);
    await openTyped(renameDir);
    await untilPane(session, "the folder to rename in", (p) => p.path === `local://${renameDir}` && p.drawn === 4 && p.focusInView);
  });

  await check("keyboard: a name with “/” for an existing entry is refused with “A name cannot contain “/””", async () => {
    await selectEntry("final.txt");
    await press(session, "F2");
    await until("the name editor on final.txt", async () => (await editor())?.entry === "final.txt");
    await press(session, "End");
    await typeText(session, "/x");
    await press(session, "Enter");
    const notice = await until("the refusal", () =>
      session.run(`return [...document.querySelectorAll('[data-testid="notice"]')].map((n) => n.textContent).find((t) => t.includes('A name cannot contain')) ?? null;`),
    );
    expect(notice.includes("A name cannot contain \u201c/\u201d"), `notice ${JSON.stringify(notice)}`);
    // Renaming stays until it is cancelled; nothing changed on disk.
    const still = await editor();
    expect(still?.value === "final.txt/x", `editor ${JSON.stringify(still)}`);
    await press(session, "Escape");
    await editorGone();
    const disk = await found();
    expect(JSON.stringify(disk) === '["Reports","a","a/b","a/b/c","final.txt","other.md"]', `on disk ${JSON.stringify(disk)}`);
  });

  await check("keyboard: Tab commits a rename and goes on with the next entry; Shift+Tab goes back", async () => {
    await untilPane(session, "the view focused", (p) => p.focusInView);
    await selectEntry("final.txt");
    await press(session, "F2");
    await until("the name editor on final.txt", async () => (await editor())?.entry === "final.txt");
    await typeText(session, "kept");
    await press(session, "Tab");
    const next = await until("the name editor on the next entry", async () => {
      const e = await editor();
      return e && e.entry !== "final.txt" ? e : null;
    });
    expect(next.entry === "other.md" && next.value === "other.md" && next.start === 0 && next.end === 5, `editor ${JSON.stringify(next)}`);
    await until("kept.txt on disk", async () => (await found("-type", "f")).includes("kept.txt"));
    let p = await activePane(session);
    expect(JSON.stringify(p.selected) === '["other.md"]', `selected ${p.selected}`);
    // Unchanged, Shift+Tab only moves up to the entry before.
    await press(session, "Shift", "Tab");
    const back = await until("the name editor on kept.txt", async () => {
      const e = await editor();
      return e && e.entry === "kept.txt" ? e : null;
    });
    expect(back.value === "kept.txt", `editor ${JSON.stringify(back)}`);
    await press(session, "Escape");
    await editorGone();
    const files = await found("-type", "f");
    expect(JSON.stringify(files) === '["kept.txt","other.md"]', `files on disk ${JSON.stringify(files)}`);
    p = await untilPane(session, "the view focused", (p) => p.focusInView);
    expect(JSON.stringify(p.selected) === '["kept.txt"]', `selected ${p.selected}`);
  });

  // ---- the menus of entries, opened from the keyboard ------------------------------------------------
  // The open menu's items as [label, active, disabled], or null when no menu is open.
  const openMenu = () =>
    session.run(`
      const menu = document.querySelector('[data-testid="popup-menu"]');
      if (!menu) return null;
      return [...menu.querySelectorAll('[data-testid="menu-item"]')].map((i) => [i.dataset.label, i.dataset.active === 'true', i.getAttribute('aria-disabled') === 'true']);
    `);
  const activeItem = async () => (await openMenu())?.find(([, active]) => active)?.[0] ?? null;
  const menuClosed = () => until("the menu closed", async () => (await openMenu()) === null);

  await check("keyboard: Shift+F10 on a file opens its menu; arrows and type-ahead choose “Rename…”, which edits the name", async () => {
    await openTyped(renameDir);
    await untilPane(session, "the folder to rename in", (p) => p.path === `local://${renameDir}` && p.focusInView);
    await selectEntry("other.md");
    await press(session, "Shift", "F10");
    const items = await until("the file's menu", openMenu);
    expect(
      JSON.stringify(items.map(([l]) => l)) === JSON.stringify(["Rename\u2026", "Move to Trash", "Delete Permanently"]),
      `menu ${JSON.stringify(items)}`,
    );
    expect(items.every(([, , disabled]) => !disabled), `disabled entries in ${JSON.stringify(items)}`);
    expect((await activeItem()) === "Rename\u2026", `active ${await activeItem()}`);
    await press(session, "ArrowDown");
    await until("“Move to Trash” active", async () => (await activeItem()) === "Move to Trash");
    await press(session, "ArrowDown");
    await until("“Delete Permanently” active", async () => (await activeItem()) === "Delete Permanently");
    // Type-ahead: "r" goes on to the next entry starting with it, wrapping around.
    await press(session, "r");
    await until("“Rename…” active", async () => (await activeItem()) === "Rename\u2026");
    await press(session, "Enter");
    await menuClosed();
    const shown = await until("the name editor on other.md", async () => {
      const e = await editor();
      return e?.entry === "other.md" ? e : null;
    });
    expect(shown.value === "other.md" && shown.start === 0 && shown.end === 5, `editor ${JSON.stringify(shown)}`);
    await press(session, "Escape");
    await editorGone();
    await untilPane(session, "the view focused, other.md selected", (p) => p.focusInView && p.selected[0] === "other.md");
  });

  await check("keyboard: Escape closes an entry's menu and does nothing", async () => {
    const before = await found();
    await selectEntry("other.md");
    await press(session, "Shift", "F10");
    await until("the file's menu", openMenu);
    await press(session, "End");
    await until("“Delete Permanently” active", async () => (await activeItem()) === "Delete Permanently");
    await press(session, "Escape");
    await menuClosed();
    await sleep(1000);
    expect((await confirmation()) === null, "a confirmation opened");
    expect(!(await session.run(`return !!document.querySelector('[data-testid="rename-input"]');`)), "the name editor opened");
    const after = await found();
    expect(JSON.stringify(after) === JSON.stringify(before), `on disk ${JSON.stringify(after)}, before ${JSON.stringify(before)}`);
    await untilPane(session, "the view focused, other.md still selected", (p) => p.focusInView && p.selected.length === 1 && p.selected[0] === "other.md");
  });

  await check("keyboard: in the Trash folder a file's menu offers “Restore”; Enter puts the file back", async () => {
    await selectEntry("kept.txt");
    await press(session, "Delete");
    await openConfirmation("the confirmation");
    await press(session, "Enter");
    await closedConfirmation();
    await until("kept.txt in the trash", () => inTrashDir("files").includes("kept.txt") && !fs.existsSync(path.join(renameDir, "kept.txt")));
    const trashFiles = fs.realpathSync(path.join(trashRoot, "files"));
    await openTyped(trashFiles);
    await untilPane(session, "the Trash folder", (p) => p.path === `local://${trashFiles}` && p.drawn === 1 && p.focusInView);
    await selectEntry("kept.txt");
    await press(session, "Shift", "F10");
    const items = await until("the menu in the trash", openMenu);
    expect(JSON.stringify(items.map(([l]) => l)) === JSON.stringify(["Restore", "Delete Permanently"]), `menu ${JSON.stringify(items)}`);
    expect((await activeItem()) === "Restore", `active ${await activeItem()}`);
    await press(session, "Enter");
    await menuClosed();
    await until("kept.txt back in its folder", () => fs.existsSync(path.join(renameDir, "kept.txt")));
    expect(fs.readFileSync(path.join(renameDir, "kept.txt"), "utf8") === "draft\n", "kept.txt came back with other content");
    await until("the trash empty on disk", () => inTrashDir("files").length === 0 && inTrashDir("info").length === 0);
    await until("kept.txt gone from the Trash folder's view", async () => !(await names()).includes("kept.txt"));
    await openTyped(renameDir);
    await untilPane(session, "the folder with kept.txt", (p) => p.path === `local://${renameDir}` && p.focusInView);
    await until("kept.txt in the view", async () => (await names()).includes("kept.txt"));
  });

  const handed = path.join(work, "handed over");
  fs.mkdirSync(handed);
  await check("a second launch with a folder hands it to the first window and exits 0", async () => {
    const second = track(spawn(exe, [handed], { env, stdio: ["ignore", "inherit", "inherit"] }));
    const result = await waitExit(second, STEP_TIMEOUT);
    expect(result.code === 0, `the second launch ended with ${JSON.stringify(result)}`);
    await until("open-folder in the page", () =>
      session.run(
        // the window resolves the folder to its canonical location
        `return [...document.querySelectorAll('[data-testid="tab"], [data-testid^="pane-"]')].some((el) => el.dataset.path === "local://" + arguments[0]);`,
        handed,
      ),
    );
  });

  await check("bad hand-off requests get no ok and do not disturb the server", async () => {
    const file = path.join(socketDir, firstSockets[0]);
    const bad = [
      { bytes: "x".repeat(70_000), end: false },
      { bytes: "{not json}\n", end: true },
      { bytes: '{"path":"/a","path":"/b","select":[],"activation":null}\n', end: true },
      { bytes: '{"path":5,"select":[],"activation":null}\n', end: true },
      { bytes: '{"path":"/a","select":[1],"activation":null}\n', end: true },
      { bytes: '{"path":"/a","select":null}\n', end: true },
      { bytes: '{"path":"/a"} trailing\n', end: true },
    ];
    for (const payload of bad) {
      const reply = await askSocket(file, payload);
      expect(!reply.includes("ok"), `answered ${JSON.stringify(reply)} to ${payload.bytes.slice(0, 60)}`);
    }
    const good = await askSocket(file, { bytes: JSON.stringify({ path: handed, select: ["x"] }) + "\n", end: false });
    expect(good === "ok\n", `a good request got ${JSON.stringify(good)}`);
  });

  await check("after the first window is killed, a new launch removes the stale socket and opens its own window", async () => {
    process.kill(firstPid, "SIGKILL");
    await session.close();
    expect(sockets().includes(`${firstPid}.sock`), "the killed window's socket file is gone already");
    session = await newSession([handed]);
    const now = await until("the new window's socket", () => {
      const list = sockets();
      return list.length === 1 && list[0] !== `${firstPid}.sock` ? list : null;
    });
    expect(!now.includes(`${firstPid}.sock`), "the stale socket is still there");
    const url = await session.get("/url");
    expect(url === "tovrel://localhost/index.html", `url ${url}`);
  });


  await check("the header's close control writes the pending preferences and ends the window", async () => {
    const pid = Number(sockets()[0].split(".")[0]);
    await untilPane(session, "the window's view", (p) => p.drawn >= 0 && p.path);
    const was = readSettings()?.showHidden === true;
    await activeView();
    // Changed right before closing: still pending when the close control is pressed.
    await press(session, "Control", "h");
    await click(session, '[data-testid="window-close"]');
    const alive = () => {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
        return !/^\d+ \(.*\) Z /.test(stat);
      } catch {
        return false;
      }
    };
    await until("the window's process to end", () => !alive(), 30_000);
    // A clean exit removes the hand-off socket; a crash leaves it.
    expect(!sockets().includes(`${pid}.sock`), "the socket file is still there");
    expect(readSettings()?.showHidden === !was, `settings.json holds showHidden ${readSettings()?.showHidden}`);
  });

  await session.close();
  server.close();
}

function cleanup() {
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

try {
  await main();
} catch (e) {
  failed += 1;
  console.log(`FAIL harness: ${e.stack ?? e}`);
} finally {
  cleanup();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
