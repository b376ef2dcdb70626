// The automation mode is for tests only: the window says so on standard error, and the ports through
// which the driver controls it are reachable inside the tests' own network and nowhere else.
import fs from "node:fs";
import net from "node:net";

import { check, driverStderr, expect, until } from "../harness.mjs";

// The TCP ports listening in this process's network namespace (every one of them the tests').
function listeningPorts() {
  const ports = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text = "";
    try {
      text = fs.readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const [, local, , state] = line.trim().split(/\s+/);
      if (state === "0A") ports.add(parseInt(local.split(":")[1], 16));
    }
  }
  return [...ports].sort((a, b) => a - b);
}

function connects(port) {
  return new Promise((resolve) => {
    const s = net.createConnection({ host: "127.0.0.1", port });
    s.setTimeout(5000, () => s.destroy(new Error("timeout")));
    s.on("connect", () => {
      s.destroy();
      resolve(true);
    });
    s.on("error", () => resolve(false));
  });
}

export default async function isolation(t) {
  await check("the window warns on standard error that automation is on", async () => {
    await until("the warning", () => driverStderr().includes("tovrel: warning: automation is on"), 10_000).catch(() => null);
    const line = driverStderr().split("\n").find((l) => l.includes("automation is on"));
    expect(line, `no warning on standard error: ${JSON.stringify(driverStderr().slice(-500))}`);
    expect(line.includes("TOVREL_AUTOMATION"), `the warning does not name the switch: ${line}`);
  });

  await check("another user outside the tests' network cannot reach the driver's, the window's or the display's ports", async () => {
    const ports = listeningPorts();
    // The driver's port and the port the window's automation listens on, at least.
    expect(ports.length >= 2, `listening here: ${ports}`);
    for (const port of ports) expect(await connects(port), `port ${port} does not answer inside`);
    // run.mjs tries them from outside as user 65534, next to a port of its own that must answer.
    const seen = await t.askOutside("probe", { ports, display: t.display });
    expect(seen.control === "connected", `the outside probe could not reach its own port: ${seen.control}`);
    for (const port of ports) expect(seen.ports[port] === "ECONNREFUSED", `port ${port} from outside: ${seen.ports[port]}`);
    // No socket there, a stale file of an earlier server, or another server's display of the same
    // number (run.mjs tells it by its process): either way not this one.
    const notThis = ["ENOENT", "ECONNREFUSED", "another server's"];
    expect(notThis.includes(seen.display), `the display's socket from outside: ${seen.display}`);
    // Still listening inside: the refusal was not a port that had closed in between.
    for (const port of ports) expect(await connects(port), `port ${port} stopped answering inside`);
  });
}
