// The Connect to Server dialog: its shortcut opens it, a pasted FTP address leads to the FTP form
// filled from it, which tests a real vsftpd on the loopback (saving an FTP server needs the system
// password store, which this run does not have); a test the core cannot run shows its
// failure in the form; the SSH form tests, saves and opens a server on this run's loopback sshd in a
// new tab; a typed address with a folder opens at once on Enter; the sidebar's server menu edits the
// saved server in the dialog.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { check, click, expect, press, readSettings, track, typeText, until, untilPane, windowHelpers, work } from "../harness.mjs";
import { ALIAS, ensureSshServer } from "./ssh.mjs";

// The account vsftpd signs in, made once (as the unit tests' FTP server does) with a password.
const FTP_USER = "tovrelftp";
const FTP_PASSWORD = "loopback pass 1";

const accepts = (port) =>
  new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1", () => {
      s.destroy();
      resolve(true);
    });
    s.on("error", () => resolve(false));
  });

// A plain-FTP vsftpd on a free loopback port serving a folder of its own (`folder`, by its path on this
// machine: the account is not kept in a chroot); it lies outside the run's private folder, which the
// signed-in account could not enter.
async function startVsftpd() {
  // Other runs on this machine may make the account at the same moment (useradd then finds it made, or
  // the account files locked): it is there once `id` knows it.
  let made = null;
  await until("the FTP account", () => {
    if (spawnSync("id", ["-u", FTP_USER]).status === 0) return true;
    const hash = spawnSync("openssl", ["passwd", "-6", FTP_PASSWORD]).stdout.toString().trim();
    made = spawnSync("useradd", ["-M", "-d", "/", "-s", "/bin/bash", "-p", hash, FTP_USER]);
    return made.status === 0;
  }).catch((e) => {
    throw new Error(`${e.message}; useradd ended with ${made?.status}: ${made?.stderr}`);
  });
  const uid = Number(spawnSync("id", ["-u", FTP_USER]).stdout.toString().trim());
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tovrel-e2e-ftp-"));
  fs.chmodSync(dir, 0o755);
  const root = path.join(dir, "root");
  fs.mkdirSync(path.join(root, "pub"), { recursive: true });
  fs.mkdirSync(path.join(dir, "empty"));
  fs.writeFileSync(path.join(root, "pub", "readme.txt"), "over ftp\n");
  for (const p of [root, path.join(root, "pub"), path.join(root, "pub", "readme.txt")]) fs.chownSync(p, uid, -1);
  const port = await new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port: p } = s.address();
      s.close(() => resolve(p));
    });
  });
  const conf = path.join(dir, "vsftpd.conf");
  fs.writeFileSync(
    conf,
    [
      "listen=YES", "listen_address=127.0.0.1", `listen_port=${port}`, "background=NO", "anonymous_enable=NO",
      "local_enable=YES", "write_enable=YES", `local_root=${root}`, `secure_chroot_dir=${path.join(dir, "empty")}`,
      "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO", "pam_service_name=vsftpd", "utf8_filesystem=YES",
      "xferlog_enable=NO", "delay_failed_login=0", "pasv_enable=YES", "port_enable=NO", "",
    ].join("\n"),
  );
  const server = track(spawn("/usr/sbin/vsftpd", [conf], { stdio: "ignore" }));
  await until("vsftpd listening", () => accepts(port));
  return { port, dir, server, folder: path.join(root, "pub") };
}

export default async function connectDialog(t) {
  const { session } = t;
  const run = (script, ...args) => session.run(script, ...args);
  const { activeView, focusedTestId, tabsOf } = windowHelpers(t);
  const remote = path.join(work, "connect", "remote");
  fs.mkdirSync(path.join(remote, "inside"), { recursive: true });
  fs.writeFileSync(path.join(remote, "hello.txt"), "hello\n");
  fs.writeFileSync(path.join(remote, "inside", "deep.txt"), "deep\n");

  const dialogOpen = () => run(`return !!document.querySelector('[data-testid="connect-dialog"]');`);
  const formKind = () => run(`return document.querySelector('[data-testid="connect-form"]')?.dataset.kind ?? null;`);
  const value = (id) => run(`return document.querySelector('[data-testid="${id}"]')?.value ?? null;`);
  const focusField = (id) => run(`document.querySelector('[data-testid="${id}"]').focus();`);
  const alert = () =>
    run(`
      const a = document.querySelector('[data-testid="connect-alert"]');
      return a ? { text: a.textContent, details: a.querySelector('[data-testid="connect-alert-details"]')?.textContent ?? null } : null;
    `);
  const back = async () => {
    await click(session, '[data-testid="connect-back"]');
    await until("the first screen", async () => (await formKind()) === null && (await focusedTestId()) !== null);
  };
  // The tab strip shows only from two tabs on.
  const tabCount = async () => Math.max(1, (await tabsOf(await side())).length);
  const side = () => run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]')?.dataset.pane ?? null;`);

  await check("a server for the dialog on the loopback", ensureSshServer);

  await check("the shortcut opens the dialog on its first screen, its search focused", async () => {
    await activeView();
    await press(session, "Control", "Shift", "s");
    await until("the dialog", dialogOpen);
    await until("the search focused", async () => (await focusedTestId()) === "connect-search");
    const kinds = await run(`return [...document.querySelectorAll('[data-testid="connect-kind"]')].map((e) => e.dataset.kind);`);
    expect(JSON.stringify(kinds) === JSON.stringify(["ssh", "ftp", "gdrive", "webdav", "s3"]), `the kinds are ${JSON.stringify(kinds)}`);
  });

  await check("a pasted FTP address offers the FTP form, filled from it", async () => {
    await typeText(session, "ftp://files.example.com/pub");
    await until("the notice", async () => (await run(`return document.querySelector('[data-testid="connect-detected-add"]')?.textContent ?? null;`)) === "Add FTP / FTPS…");
    await press(session, "Enter");
    await until("the FTP form", async () => (await formKind()) === "ftp");
    const got = [await value("connect-ftp-host"), await value("connect-ftp-port"), await value("connect-ftp-root")];
    expect(JSON.stringify(got) === JSON.stringify(["files.example.com", "21", "/pub"]), `the form holds ${JSON.stringify(got)}`);
    expect(await run(`return !!document.querySelector('[data-testid="connect-plain-ftp"]');`), "no plain FTP notice");
    // Without a username the form refuses before asking the core.
    await click(session, '[data-testid="connect-test"]');
    const a = await until("the form's refusal", alert);
    expect(/FTP: enter a host, port from 1 to 65535, username/.test(a.details ?? ""), `the alert says ${JSON.stringify(a)}`);
    await back();
  });

  await check("the FTP form, filled from a pasted address and a password, tests a real server", async () => {
    const ftp = await startVsftpd();
    try {
      await run(`document.querySelector('[data-testid="connect-search"]').focus();`);
      await typeText(session, `ftp://${FTP_USER}@127.0.0.1:${ftp.port}${ftp.folder}`);
      await until("the notice", () => run(`return !!document.querySelector('[data-testid="connect-detected-add"]');`));
      await click(session, '[data-testid="connect-detected-add"]');
      await until("the FTP form", async () => (await formKind()) === "ftp");
      const got = [await value("connect-ftp-port"), await value("connect-ftp-user"), await value("connect-ftp-root")];
      expect(JSON.stringify(got) === JSON.stringify([String(ftp.port), FTP_USER, ftp.folder]), `the form holds ${JSON.stringify(got)}`);
      await focusField("connect-ftp-password");
      await typeText(session, FTP_PASSWORD);
      await click(session, '[data-testid="connect-test"]');
      const tested = await until(
        "the test's answer",
        () => run(`return document.querySelector('[data-testid="connect-tested"]')?.textContent ?? document.querySelector('[data-testid="connect-alert"]')?.textContent ?? null;`),
        60_000,
      );
      expect(tested === "Connected.", `the test says ${JSON.stringify(tested)}`);
      // Saving would hand the password to the system password store, which asks its user to make a
      // keyring first on a desktop that has none; this run has no one to answer it.
    } finally {
      if ((await dialogOpen()) && (await formKind()) !== null) await back();
      ftp.server.kill();
      fs.rmSync(ftp.dir, { recursive: true, force: true });
    }
  });

  await check("a WebDAV test shows the core's failure in the form and leaves it usable", async () => {
    await click(session, '[data-testid="connect-kind"][data-kind="webdav"]');
    await until("the WebDAV form", async () => (await formKind()) === "webdav");
    await run(`document.querySelector('[data-testid="connect-form"] input').focus();`);
    await typeText(session, "https://127.0.0.1:9/dav/");
    await click(session, '[data-testid="connect-test"]');
    const a = await until("the failure", alert, 60_000);
    expect((a.details ?? "") !== "", `the alert has no details: ${JSON.stringify(a)}`);
    expect(await run(`return !document.querySelector('[data-testid="connect-test"]').disabled;`), "the test button stays disabled");
    await back();
  });

  const tabsBefore = await tabCount();
  await check("the SSH form tests, saves and opens the server in a new tab", async () => {
    await click(session, '[data-testid="connect-kind"][data-kind="ssh"]');
    await until("the SSH form", async () => (await formKind()) === "ssh");
    await focusField("connect-ssh-host");
    await typeText(session, ALIAS);
    await run(`[...document.querySelectorAll('[data-testid="connect-form"] button')].find((b) => b.textContent === 'Advanced').click();`);
    await until("the starting folder", () => run(`return !!document.querySelector('[data-testid="connect-ssh-folder"]')?.offsetParent;`));
    await focusField("connect-ssh-folder");
    await typeText(session, remote);
    await focusField("connect-name");
    await typeText(session, "E2E box");
    await click(session, '[data-testid="connect-test"]');
    const tested = await until(
      "the test's answer",
      () => run(`return document.querySelector('[data-testid="connect-tested"]')?.textContent ?? document.querySelector('[data-testid="connect-alert"]')?.textContent ?? null;`),
      60_000,
    );
    expect(tested === `Connected to ${ALIAS}.`, `the test says ${JSON.stringify(tested)}`);
    await click(session, '[data-testid="connect-submit"]');
    await until("the dialog closed", async () => !(await dialogOpen()));
    await untilPane(session, "the server's folder in a new tab", (p) => p.path === `ssh://${ALIAS}${remote}` && p.count === 2, 60_000);
    const now = await tabCount();
    expect(now === tabsBefore + 1, `the pane has ${now} tabs, ${tabsBefore} before`);
    // The window writes its settings a moment after they change: wait for the saved server to reach the file.
    let saved = [];
    const entry = await until("the server saved in the settings", () => {
      saved = readSettings()?.servers?.saved ?? [];
      return saved.find((s) => s.target === ALIAS) ?? null;
    }).catch(() => null);
    expect(
      entry && entry.name === "E2E box" && entry.kind === "ssh" && entry.startPath === remote && entry.color === undefined,
      `the saved servers are ${JSON.stringify(saved)}`,
    );
  });

  await check("the saved server shows on the first screen, and a typed address with a folder opens on Enter", async () => {
    await activeView();
    await press(session, "Control", "Shift", "s");
    await until("the search focused", async () => (await focusedTestId()) === "connect-search");
    await until("the saved server's row", () => run(`return !!document.querySelector('[data-testid="connect-row"][data-target="${ALIAS}"]');`));
    await typeText(session, `${ALIAS}${remote}/inside`);
    await until("the address row", () => run(`return document.querySelector('[data-testid="connect-row"]')?.dataset.target === ${JSON.stringify(ALIAS)};`));
    await press(session, "Enter");
    await until("the dialog closed", async () => !(await dialogOpen()));
    await untilPane(session, "the typed folder in a new tab", (p) => p.path === `ssh://${ALIAS}${remote}/inside` && p.count === 1, 60_000);
  });

  await check("the sidebar's server menu shows the server's state and edits the saved server", async () => {
    await click(session, `[data-testid="sidebar-server"][data-path^="ssh://${ALIAS}"] [data-testid="server-options"]`);
    const labels = await until("the server menu", () =>
      run(`
        const m = document.querySelector('[data-testid="popup-menu"]');
        return m ? [...m.querySelectorAll('[data-testid="menu-item"]')].map((e) => e.dataset.label) : null;
      `),
    );
    for (const want of ["Open Last Folder", "Open Starting Folder", "Edit Saved Server…", "Disconnect Server (2 tabs)", "Remove Saved Server"])
      expect(labels.includes(want), `the menu holds ${JSON.stringify(labels)}, not ${want}`);
    const heading = await run(`return document.querySelector('[data-testid="popup-menu"]')?.textContent ?? "";`);
    expect(heading.includes("E2E box · Connected"), `the menu's heading is ${JSON.stringify(heading)}`);
    await click(session, '[data-testid="popup-menu"] [data-testid="menu-item"][data-label="Edit Saved Server…"]');
    await until("the SSH form", async () => (await formKind()) === "ssh");
    const got = [await value("connect-name"), await value("connect-ssh-host")];
    expect(JSON.stringify(got) === JSON.stringify(["E2E box", ALIAS]), `the form holds ${JSON.stringify(got)}`);
    const crumb = await run(`return document.querySelector('[data-testid="connect-crumb"]')?.textContent ?? null;`);
    expect(crumb?.startsWith("› Edit "), `the dialog's crumb is ${JSON.stringify(crumb)}`);
    await click(session, '[data-testid="connect-close"]');
    await until("the dialog closed", async () => !(await dialogOpen()));
    // From the keyboard: Shift+F10 on the focused row.
    await run(`document.querySelector('[data-testid="sidebar-server"][data-path^="ssh://${ALIAS}"]').focus();`);
    await press(session, "Shift", "F10");
    await until("the server menu from the keyboard", () =>
      run(`return !!document.querySelector('[data-testid="popup-menu"] [data-testid="menu-item"][data-label="Edit Saved Server…"]');`),
    );
    await press(session, "Escape");
    await until("the menu closed", async () => !(await run(`return !!document.querySelector('[data-testid="popup-menu"]');`)));
  });

  await check("the tabs the dialog opened close again", async () => {
    for (let i = 0; i < 2; i++) {
      await activeView();
      await press(session, "Control", "w");
      const want = tabsBefore + 1 - i;
      await until("a tab closed", async () => (await tabCount()) === want);
    }
  });
}
