// Remote folders over SSH: a real sshd on this run's own loopback, named by an alias of the user's ssh
// configuration; the location entry connects to it, the pane browses it, and a file is copied from it
// to the other pane. The user's ssh is reached through a wrapper in ~/.local/bin that points it at the
// test home's configuration (ssh takes its own folder from the password database, never from HOME).
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { check, click, expect, home, press, track, until, untilPane, windowHelpers, work } from "../harness.mjs";

const F6 = "\uE036";
const PORT = 2222;
export const ALIAS = "tovrel-e2e";
// The wrapper notes each argument vector ssh was given, one argument a line, "--end--" after.
export const SSH_CALLS = path.join(work, "ssh", "calls.log");

function keygen(file) {
  const made = spawnSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", file], { stdio: ["ignore", "ignore", "pipe"] });
  expect(made.status === 0, `ssh-keygen ended with ${made.status}: ${made.stderr}`);
}

const listening = () =>
  new Promise((resolve) => {
    const s = net.connect(PORT, "127.0.0.1", () => {
      s.destroy();
      resolve(true);
    });
    s.on("error", () => resolve(false));
  });

// Starts the run's sshd and writes the alias and the ssh wrapper, unless a flow before did.
export async function ensureSshServer() {
  if (await listening()) return;
  const server = path.join(work, "ssh", "server");
  const sshDir = path.join(home, ".ssh");
  const binDir = path.join(home, ".local", "bin");
  for (const d of [server, sshDir, binDir, "/run/sshd"]) fs.mkdirSync(d, { recursive: true });
  keygen(path.join(server, "host_key"));
  keygen(path.join(sshDir, "id_e2e"));
  // The sessions' HOME is a folder of the server's own, so that the account's shell start-up files (which
  // may take seconds: a non-interactive bash started by sshd reads ~/.bashrc) play no part in how long a
  // command on the server takes.
  const sessionHome = path.join(server, "home");
  fs.mkdirSync(sessionHome);
  fs.writeFileSync(path.join(server, "authorized_keys"), `environment="HOME=${sessionHome}" ${fs.readFileSync(path.join(sshDir, "id_e2e.pub"), "utf8")}`);
  const user = spawnSync("id", ["-un"]).stdout.toString().trim();
  fs.writeFileSync(
    path.join(server, "sshd_config"),
    [
      `Port ${PORT}`, "ListenAddress 127.0.0.1", `HostKey ${path.join(server, "host_key")}`,
      `AuthorizedKeysFile ${path.join(server, "authorized_keys")}`, "PidFile none", "PasswordAuthentication no",
      "KbdInteractiveAuthentication no", "UsePAM no", "StrictModes no", "PermitRootLogin yes",
      "Subsystem sftp internal-sftp", "LogLevel ERROR", "PermitUserEnvironment HOME", "",
    ].join("\n"),
  );
  const config = path.join(sshDir, "config");
  fs.writeFileSync(
    config,
    [
      `Host ${ALIAS}`, "  HostName 127.0.0.1", `  Port ${PORT}`, `  User ${user}`, `  IdentityFile ${path.join(sshDir, "id_e2e")}`,
      "  IdentitiesOnly yes", `  UserKnownHostsFile ${path.join(sshDir, "known_hosts")}`, "  GlobalKnownHostsFile /dev/null", "",
    ].join("\n"),
  );
  fs.writeFileSync(
    path.join(binDir, "ssh"),
    `#!/bin/sh\nprintf '%s\\n' "$@" --end-- >>'${SSH_CALLS}'\nexec /usr/bin/ssh -F '${config}' "$@"\n`,
    { mode: 0o755 },
  );
  track(spawn("/usr/sbin/sshd", ["-D", "-e", "-f", path.join(server, "sshd_config")], { stdio: "ignore" }));
  await until("sshd listening", listening);
}

export default async function sshRemote(t) {
  const { session } = t;
  const { openTyped, selectEntry, openMenu, menuClosed, activeView } = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const root = path.join(work, "ssh");
  const remote = path.join(root, "remote");
  const local = path.join(root, "local");
  for (const d of [path.join(remote, "docs"), local]) fs.mkdirSync(d, { recursive: true });
  fs.writeFileSync(path.join(remote, "docs", "readme.txt"), "hello over ssh\n");
  fs.writeFileSync(path.join(remote, "top.txt"), "top\n");

  const activeSide = () => run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]')?.dataset.pane ?? null;`);
  const paneNames = (side) =>
    run(
      `return [...document.querySelectorAll('[data-testid="pane-${side}"] [data-testid="entry"]')].sort((a, b) => a.getAttribute('aria-posinset') - b.getAttribute('aria-posinset')).map((e) => e.dataset.name);`,
    );
  const showIn = async (side, location) => {
    if ((await activeSide()) !== side) {
      await press(session, "Control", F6);
      await until(`the ${side} pane active`, async () => (await activeSide()) === side);
    }
    await openTyped(location);
  };

  await check("a server on the loopback and an alias for it in ~/.ssh/config", ensureSshServer);

  await check("the location entry connects to the alias and the pane browses the server", async () => {
    if (!(await run(`return !!document.querySelector('[data-testid="pane-left"]') && !!document.querySelector('[data-testid="pane-right"]');`))) {
      await activeView();
      await press(session, "F3");
      await until("split view", () => run(`return !!document.querySelector('[data-testid="pane-right"]');`));
    }
    await showIn("right", local);
    await untilPane(session, "the local folder in the right pane", (p) => p.path === `local://${local}`);
    await showIn("left", `ssh://${ALIAS}${remote}`);
    await untilPane(session, "the remote folder listed", (p) => p.path === `ssh://${ALIAS}${remote}` && p.count === 2, 60_000);
    expect(JSON.stringify(await paneNames("left")) === JSON.stringify(["docs", "top.txt"]), `the remote listing is ${JSON.stringify(await paneNames("left"))}`);
    await selectEntry("docs");
    await press(session, "\uE007");
    await untilPane(session, "the remote subfolder listed", (p) => p.path === `ssh://${ALIAS}${remote}/docs` && p.count === 1);
  });

  await check("a remote file copied to the other pane arrives whole", async () => {
    await selectEntry("readme.txt");
    await press(session, "Shift", "F10");
    await until("the entry's menu", openMenu);
    await click(session, `[data-testid="popup-menu"] [data-testid="menu-item"][data-label="Copy to Other Pane"]`);
    await menuClosed();
    await until("readme.txt copied", () => fs.existsSync(path.join(local, "readme.txt")) && fs.readFileSync(path.join(local, "readme.txt"), "utf8") === "hello over ssh\n", 60_000);
    await until("readme.txt in the right pane", async () => (await paneNames("right")).includes("readme.txt"));
    // The flows after this one work on local folders.
    await showIn("left", local);
    await untilPane(session, "the local folder in the left pane", (p) => p.path === `local://${local}`);
  });
}
