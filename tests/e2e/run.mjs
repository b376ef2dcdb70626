// End-to-end tests of the real window: starts Xvfb and WebKitWebDriver, drives the `tovrel`
// executable through W3C WebDriver (plain HTTP) and checks what a user and other launches see.
//
//   node tests/e2e/run.mjs --exe build/debug/src/app/tovrel --out build/debug/e2e [--group browsing]
//
// One run is one group of flows (groups.mjs), or all of them without --group.
//
// The window runs with its automation mode on, which lets whoever reaches its ports control it. So the
// whole run (inside.mjs: the X server, the driver, the windows and the flows in flows/) goes into a
// network namespace of its own, with only its own loopback, and a process namespace of its own, whose
// processes all end when its first one does. This process stays outside: it answers the run's
// question of what another user outside sees, ends the run at its time limit or when it is itself
// stopped, and afterwards looks for anything the run left behind. Needs root (as CI runs).
//
// Prints one line per check and ends with "N passed, M failed"; exits non-zero when a check failed.
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

import { planned } from "./groups.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
// Below the test's own time-out (tests/e2e/CMakeLists.txt), above the run's own limit (inside.mjs).
const RUN_LIMIT = 1_440_000;

// Every process of the run carries this in its environment.
const marker = `${process.pid}-${randomUUID()}`;
let namespace = null; // the run's network namespace, "net:[…]", once it has said it

function option(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : null;
}

let passed = 0;
let failed = 0;
function report(name, problem) {
  if (problem) {
    failed += 1;
    console.log(`FAIL ${name}: ${problem}`);
  } else {
    passed += 1;
    console.log(`ok   ${name}`);
  }
}

// The processes of the run: those whose environment holds the marker or that live in its network
// namespace, as [pid, command line].
function runProcesses() {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const environ = fs.readFileSync(`/proc/${entry}/environ`, "latin1").split("\0");
      const ns = namespace ? fs.readlinkSync(`/proc/${entry}/ns/net`) : null;
      if (environ.includes(`TOVREL_E2E_MARKER=${marker}`) || (namespace && ns === namespace)) {
        const cmd = fs.readFileSync(`/proc/${entry}/cmdline`, "latin1").replace(/\0/g, " ").trim();
        found.push([Number(entry), cmd]);
      }
    } catch {
      // ended while looked at, or a kernel thread
    }
  }
  return found;
}

// Tries, as user 65534 from this (the host's) network namespace, each port on the loopback, a port of
// this process that must answer, and the run's display socket by its usual path. Another X server of
// this machine may answer on that path (its own display of the same number, in a socket folder the run
// does not see): the server that answered is told by its process (the peer of the connection), and
// only the run's own counts as reached.
async function probeFromOutside(question) {
  const control = net.createServer((s) => s.destroy());
  await new Promise((r) => control.listen(0, "127.0.0.1", r));
  const script = `
    const net = require("net");
    const want = JSON.parse(process.env.PROBE);
    const attempt = (to) => new Promise((resolve) => {
      const s = net.createConnection(to);
      s.setTimeout(5000, () => { s.destroy(); resolve("timeout"); });
      s.on("connect", () => { s.destroy(); resolve("connected"); });
      s.on("error", (e) => resolve(e.code || String(e)));
    });
    const port = async (p) => {
      const v4 = await attempt({ host: "127.0.0.1", port: p });
      if (v4 !== "ECONNREFUSED") return v4;
      const v6 = await attempt({ host: "::1", port: p });
      return v6 === "connected" ? "connected over ::1" : v4;
    };
    (async () => {
      const out = { control: await port(want.control), ports: {} };
      for (const p of want.ports) out.ports[p] = await port(p);
      console.log(JSON.stringify(out));
    })();
  `;
  // Node does not tell a Unix socket's peer: Python does (SO_PEERCRED).
  const displayScript = `
import json, socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
try:
    s.connect(sys.argv[1])
    pid = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0]
    print(json.dumps({"result": "connected", "pid": pid}))
except FileNotFoundError:
    print(json.dumps({"result": "ENOENT"}))
except ConnectionRefusedError:
    print(json.dumps({"result": "ECONNREFUSED"}))
except OSError as e:
    print(json.dumps({"result": type(e).__name__ + " " + str(e)}))
`;
  const probe = {
    control: control.address().port,
    ports: question.ports,
    displaySocket: `/tmp/.X11-unix/X${String(question.display).replace(/^:/, "")}`,
  };
  const asNobody = async (...command) => {
    const child = spawn("setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups", ...command], {
      cwd: "/",
      env: { PATH: process.env.PATH, PROBE: JSON.stringify(probe) },
      stdio: ["ignore", "pipe", "inherit"],
    });
    let text = "";
    child.stdout.on("data", (d) => (text += d.toString()));
    await once(child, "exit");
    try {
      return JSON.parse(text);
    } catch {
      return { problem: `the probe printed ${JSON.stringify(text)}` };
    }
  };
  const seen = await asNobody(process.execPath, "-e", script);
  const display = await asNobody("/usr/bin/python3", "-c", displayScript, probe.displaySocket);
  control.close();
  const running = runProcesses();
  if (seen.problem) return { control: seen.problem, ports: {}, running: running.length };
  return { ...seen, display: displayAnswer(display, running), running: running.length };
}

// What the display probe reached: "ENOENT" or "ECONNREFUSED" (nothing listens there), "another
// server's" (a server outside the run), or anything else, the run's own server among it.
function displayAnswer(display, running) {
  if (display.problem) return display.problem;
  if (display.result !== "connected") return display.result;
  if (display.pid > 0 && !running.some(([pid]) => pid === display.pid)) {
    let outside = true;
    try {
      outside = fs.readlinkSync(`/proc/${display.pid}/ns/net`) !== namespace;
    } catch {
      // ended since: not one of the run's, which all end with it
    }
    if (outside) return "another server's";
  }
  return `connected (process ${display.pid})`;
}

// A group without any of the flows TOVREL_E2E_FLOWS names has nothing to run.
let plan;
try {
  plan = option("--measure") ? [option("--measure")] : planned(option("--group"));
} catch (e) {
  console.log(`FAIL harness: ${e.message}`);
  console.log("0 passed, 1 failed");
  process.exit(1);
}
if (plan.length === 0) {
  console.log("no flow of this group is among TOVREL_E2E_FLOWS");
  console.log("0 passed, 0 failed");
  process.exit(0);
}

if (process.getuid() !== 0) {
  console.log("FAIL harness: the end-to-end tests make namespaces of their own and need root");
  console.log("0 passed, 1 failed");
  process.exit(1);
}

// setpriv ends the run's namespace with this process, however it ends; the shell brings the
// namespace's loopback up and gives the X server a socket folder nobody outside sees, and a folder of
// its own for the keymaps it compiles (named by the display's number, which every run's server
// shares: each has a namespace of its own), and the run's users a /run/user of their own. The run's processes may dump core: a crash is reported
// with its backtrace (inside.mjs).
const run = spawn(
  "setpriv",
  [
    "--pdeathsig=KILL",
    "--",
    "unshare",
    "--net",
    "--pid",
    "--fork",
    "--mount-proc",
    "--kill-child=SIGKILL",
    "--",
    "/bin/sh",
    "-c",
    'ulimit -c unlimited && ip link set lo up && mkdir -p /tmp/.X11-unix /var/lib/xkb /run/user && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && ' +
      'mount -t tmpfs -o mode=755 tmpfs /var/lib/xkb && mount -t tmpfs -o mode=755 tmpfs /run/user && exec "$@"',
    "sh",
    process.execPath,
    path.join(here, "inside.mjs"),
    ...process.argv.slice(2),
  ],
  { env: { ...process.env, TOVREL_E2E_MARKER: marker }, stdio: ["pipe", "pipe", "inherit"] },
);

let tally = null;
let seenWhileRunning = 0;
const lines = readline.createInterface({ input: run.stdout });
const linesDone = once(lines, "close");
lines.on("line", async (line) => {
  if (!line.startsWith("@@")) {
    console.log(line);
    return;
  }
  const [kind, ...rest] = line.slice(2).split(" ");
  const value = JSON.parse(rest.join(" "));
  if (kind === "namespace") namespace = value;
  else if (kind === "tally") tally = value;
  else if (kind === "probe") {
    const seen = await probeFromOutside(value);
    seenWhileRunning = Math.max(seenWhileRunning, seen.running);
    run.stdin.write(`@@probe ${JSON.stringify(seen)}\n`);
  }
});

// The scan below must see the run's processes while it runs, or its finding nothing after says nothing.
const sampling = setInterval(() => (seenWhileRunning = Math.max(seenWhileRunning, runProcesses().length)), 5000);

let stopped = null;
function stop(why) {
  if (stopped) return;
  stopped = why;
  try {
    run.kill("SIGKILL");
  } catch {
    // ended already
  }
}
for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) process.on(signal, () => stop(`stopped by ${signal}`));
const limit = setTimeout(() => stop(`the run took more than ${RUN_LIMIT / 1000} s`), RUN_LIMIT);

const [code, signal] = await once(run, "exit");
clearTimeout(limit);
clearInterval(sampling);
await Promise.race([linesDone, new Promise((r) => setTimeout(r, 5000))]);
if (stopped) report("harness", stopped);
else if (!tally) report("harness", `the run ended with ${signal ?? code} before its report`);
else {
  passed += tally.passed;
  failed += tally.failed;
}

// Nothing the run started outlives it. (The scan did see the run's processes while it ran.)
let left = runProcesses();
for (let i = 0; i < 50 && left.length > 0; i++) {
  await new Promise((r) => setTimeout(r, 200));
  left = runProcesses();
}
if (left.length > 0) {
  report("no process the run started remains", `still running: ${left.map(([pid, cmd]) => `${pid} ${cmd}`).join("; ")}`);
  for (const [pid] of left) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // ended meanwhile
    }
  }
} else if (seenWhileRunning < 3) {
  report("no process the run started remains", `the scan found only ${seenWhileRunning} processes of the run while it ran`);
} else {
  report("no process the run started remains");
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
