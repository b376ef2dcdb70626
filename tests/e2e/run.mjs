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
fs.writeFileSync(path.join(home, "notes.txt"), "notes\n");
fs.mkdirSync(out, { recursive: true });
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
        const rows = [...document.querySelectorAll('[data-testid="entries"] tr')].map((r) => r.dataset.name);
        if (fatal) return { fatal: fatal.textContent };
        return rows.length > 0 ? { rows } : null;
      `),
    );
    if (shown.fatal !== undefined) {
      // Without navigation the core answers init_state with its failure, which the page shows.
      expect(shown.fatal === "init_state is not available in this build", `fatal text ${shown.fatal}`);
    } else {
      const names = fs.readdirSync(home).sort();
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
      img.onload = () => done({ ok: true, width: img.naturalWidth });
      img.onerror = () => done({ ok: false, url });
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

  const handed = path.join(work, "handed over");
  fs.mkdirSync(handed);
  await check("a second launch with a folder hands it to the first window and exits 0", async () => {
    const second = track(spawn(exe, [handed], { env, stdio: ["ignore", "inherit", "inherit"] }));
    const result = await waitExit(second, STEP_TIMEOUT);
    expect(result.code === 0, `the second launch ended with ${JSON.stringify(result)}`);
    await until("open-folder in the page", () =>
      session.run(
        // the window resolves the folder to its canonical location
        `return [...document.querySelectorAll('[data-testid="handed-over"] li')].some((li) => li.dataset.path === "local://" + arguments[0]);`,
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
