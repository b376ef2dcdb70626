// A network share that stops answering, and reconnecting it. The share is an SFTP folder of the run's
// own sshd, mounted with sshfs where GVfs mounts such a share (the "gvfs" folder of the user's runtime
// folder, under the name GVfs gives it) by a daemon named as GVfs names its SFTP daemon. A stopped
// daemon leaves every look at the folder waiting, as a share whose server went away does. Reconnecting
// ends that daemon and mounts the share again with `gio mount`: a stand-in `gio` in ~/.local/bin
// mounts this share with sshfs again and hands everything else to the real one.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { activePane, check, click, expect, home, press, runtimeDir, STEP_TIMEOUT, until, untilPane, windowHelpers, work } from "../harness.mjs";
import { ALIAS, ensureSshServer } from "./ssh.mjs";

const DAEMON = "gvfsd-sftp";
// The time the window waits for a folder of a device before it says the device is not responding,
// and some more for a loaded machine.
const NOT_RESPONDING_WAIT = 30_000 + 60_000;

// The processes named `name`, by their process ids; not those that ended and wait for their parent
// (sshfs leaves its daemon to the run's first process, which does not wait for it).
function named(name) {
  return fs.readdirSync("/proc").filter((pid) => {
    try {
      return /^\d+$/.test(pid) && fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === name && state(pid) !== "Z";
    } catch {
      return false;
    }
  });
}

const state = (pid) => {
  try {
    return /^State:\s*(\S)/m.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? null;
  } catch {
    return null;
  }
};
const stopped = (pid) => state(pid) === "T";

export default async function reconnectDevice(t) {
  const { session } = t;
  const { openTyped, selectEntry } = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const user = spawnSync("id", ["-un"]).stdout.toString().trim();
  const root = path.join(work, "reconnect");
  const share = path.join(root, "share");
  const mountPoint = path.join(runtimeDir, "gvfs", `sftp:host=${ALIAS},user=${user}`);
  const uri = `sftp://${user}@${ALIAS}/`;
  const gio = path.join(home, ".local", "bin", "gio");
  const daemon = path.join(root, DAEMON);
  const gioCalls = path.join(root, "gio.log");
  // When each mount began and ended (seconds since the epoch), for a check that failed.
  const gioTimes = path.join(root, "gio-times.log");
  const name = `\u201c${ALIAS}\u201d`;
  const location = `local://${mountPoint}`;

  // The notices' titles, each once, in the order they appeared, and when each first showed.
  const recordNotices = () =>
    run(`
      window.__noticesSeen = [];
      window.__noticesAt = {};
      const note = () => {
        for (const n of document.querySelectorAll('[data-testid="notice"]')) {
          const title = n.querySelector('.mantine-Notification-title')?.textContent ?? '';
          if (!window.__noticesSeen.includes(title)) {
            window.__noticesSeen.push(title);
            window.__noticesAt[title] = (Date.now() / 1000).toFixed(3);
          }
        }
      };
      window.__noticesObserver?.disconnect();
      window.__noticesObserver = new MutationObserver(note);
      window.__noticesObserver.observe(document.body, { childList: true, subtree: true, characterData: true });
      note();
    `);
  const noticesSeen = () => run(`return window.__noticesSeen ?? [];`);
  const openEntry = async (name) => {
    await selectEntry(name);
    await press(session, "Enter");
  };
  // What the window shows, for a check that failed.
  const shownNow = async () =>
    JSON.stringify({
      pane: await activePane(session),
      notices: await run(`return [...document.querySelectorAll('[data-testid="notice"]')].map((n) => n.textContent);`),
      bars: await run(`return [...document.querySelectorAll('[data-testid$="-bar"]')].map((n) => n.textContent);`),
      seen: await noticesSeen(),
      at: await run(`return window.__noticesAt ?? {};`),
    });

  await check("a network share mounted where GVfs mounts it shows in the sidebar under its host and opens", async () => {
    await ensureSshServer();
    // The folder the share stops answering in was never listed before.
    fs.mkdirSync(path.join(share, "docs", "2024"), { recursive: true });
    fs.writeFileSync(path.join(share, "docs", "2024", "report.txt"), "report\n");
    fs.writeFileSync(path.join(share, "notes.txt"), "notes\n");
    fs.mkdirSync(mountPoint, { recursive: true });
    fs.symlinkSync("/usr/bin/sshfs", daemon);
    const sshDir = path.join(home, ".ssh");
    fs.writeFileSync(
      gio,
      [
        "#!/bin/sh",
        `if [ "$#" -eq 2 ] && [ "$1" = mount ] && [ "$2" = '${uri}' ]; then`,
        `  printf '%s\\n' "$*" >>'${gioCalls}'`,
        `  umount -l '${mountPoint}' 2>/dev/null`,
        `  printf 'began %s\\n' "$(date +%s.%N)" >>'${gioTimes}'`,
        // sshfs returns once the share is mounted, leaving its daemon behind.
        `  '${daemon}' -F '${path.join(sshDir, "config")}' -o ssh_command=/usr/bin/ssh -o StrictHostKeyChecking=accept-new '${ALIAS}:${share}' '${mountPoint}' </dev/null >/dev/null 2>>'${path.join(root, "sshfs.log")}'`,
        "  status=$?",
        `  printf 'ended %s with %s\\n' "$(date +%s.%N)" "$status" >>'${gioTimes}'`,
        '  exit "$status"',
        "fi",
        'exec /usr/bin/gio "$@"',
        "",
      ].join("\n"),
      { mode: 0o755 },
    );
    const mounted = spawnSync(gio, ["mount", uri], { encoding: "utf8" });
    const told = () => `${mounted.stderr}${fs.existsSync(path.join(root, "sshfs.log")) ? fs.readFileSync(path.join(root, "sshfs.log"), "utf8") : ""}`;
    expect(mounted.status === 0, `mounting the share ended with ${mounted.status}: ${mounted.status === 0 ? "" : told()}`);
    expect(named(DAEMON).length === 1, `${named(DAEMON).length} processes named ${DAEMON}`);
    const row = `[data-testid="sidebar-item"][data-path$="${path.basename(mountPoint)}"]`;
    const label = await until(
      "the share in the sidebar",
      () => run(`return document.querySelector(arguments[0])?.textContent ?? null;`, row),
    );
    expect(label.includes(ALIAS), `the share's row reads ${JSON.stringify(label)}`);
    await click(session, row);
    await untilPane(session, "the share listed", (p) => p.path === location && p.count === 2);
    await openEntry("docs");
    await untilPane(session, "the share's folder listed", (p) => p.path === `${location}/docs` && p.count === 1);
  });

  await check("the share's menu in the sidebar offers to open it, copy its path and reconnect it", async () => {
    const row = `[data-testid="sidebar-item"][data-path$="${path.basename(mountPoint)}"]`;
    const menuItems = () =>
      run(`return [...document.querySelectorAll('[data-testid="popup-menu"] [data-testid="menu-item"]')].map((i) => i.dataset.label);`);
    await run(`document.querySelector(arguments[0]).focus();`, row);
    await press(session, "Shift", "F10");
    const items = await until("the share's menu", async () => {
      const list = await menuItems();
      return list.length > 0 ? list : null;
    });
    await press(session, "Escape");
    await until("the share's menu closed", async () => (await menuItems()).length === 0);
    for (const want of ["Open", "Open in New Tab", "Open in Other Pane", "Copy Path", "Reconnect"])
      expect(items.includes(want), `the share's menu lacks ${want}: ${JSON.stringify(items)}`);
  });

  await check("a folder of a share that stopped answering says so after a while and offers to reconnect it", async () => {
    const [pid] = named(DAEMON);
    process.kill(Number(pid), "SIGSTOP");
    await until("the share's daemon stopped", () => stopped(pid));
    await recordNotices();
    await openEntry("2024");
    const shown = await until(
      "the notice that the share does not respond",
      () =>
        run(`
          const n = [...document.querySelectorAll('[data-testid="notice"]')].find((e) => e.querySelector('[data-testid="notice-action"][data-label="Reconnect"]'));
          return n ? { title: n.querySelector('.mantine-Notification-title')?.textContent, detail: n.querySelector('[data-testid="notice-detail"]')?.textContent } : null;
        `),
      NOT_RESPONDING_WAIT,
    ).catch(async (e) => {
      throw new Error(`${e.message}; the window shows ${await shownNow()}`);
    });
    expect(shown.title === `${name} isn\u2019t responding`, `the notice's title is ${JSON.stringify(shown.title)}`);
    expect(shown.detail === "Unlock it if it is a phone, then reconnect it.", `the notice's detail is ${JSON.stringify(shown.detail)}`);
    expect(stopped(pid), "the share's daemon was no longer stopped when the notice showed");
  });

  await check("Reconnect ends the stuck daemon, mounts the share again and the folder opens", async () => {
    const [old] = named(DAEMON);
    const clicked = Date.now() / 1000;
    await click(session, '[data-testid="notice"] [data-testid="notice-action"][data-label="Reconnect"]');
    await until("the notice that the share is connected again", async () => (await noticesSeen()).includes(`${name} is connected again`), STEP_TIMEOUT).catch(
      async (e) => {
        const said = (file) => (fs.existsSync(file) ? fs.readFileSync(file, "utf8").slice(-2000) : "(nothing)");
        throw new Error(
          `${e.message}; the window shows ${await shownNow()}; gio was asked ${said(gioCalls)}; the mounts (Reconnect clicked at ${clicked.toFixed(3)}) ${said(gioTimes)}; sshfs said ${said(path.join(root, "sshfs.log"))}`,
        );
      },
    );
    const titles = await noticesSeen();
    const reconnecting = titles.indexOf(`Reconnecting ${name}\u2026`);
    expect(reconnecting >= 0 && reconnecting < titles.indexOf(`${name} is connected again`), `the notices were ${JSON.stringify(titles)}`);
    expect(!named(DAEMON).includes(old), `the stuck daemon ${old} still runs`);
    expect(named(DAEMON).length === 1, `${named(DAEMON).length} processes named ${DAEMON} after reconnecting`);
    expect(fs.readFileSync(gioCalls, "utf8") === `mount ${uri}\nmount ${uri}\n`, `gio was asked ${JSON.stringify(fs.readFileSync(gioCalls, "utf8"))}`);
    await untilPane(session, "the share's folder listed again", (p) => p.path === `${location}/docs` && p.count === 1);
    await openEntry("2024");
    await untilPane(session, "the share's folder listed", (p) => p.path === `${location}/docs/2024` && p.count === 1);
  });

  // The flows after this one see no share: its daemon ended, its mount and the stand-in gio gone.
  await check("the share is unmounted after the reconnecting flow", async () => {
    await openTyped(home);
    await untilPane(session, "the home folder", (p) => p.path === `local://${home}`);
    for (const pid of named(DAEMON)) {
      try {
        process.kill(Number(pid), "SIGKILL");
      } catch {
        // ended meanwhile
      }
    }
    spawnSync("umount", ["-l", mountPoint]);
    fs.rmSync(gio, { force: true });
    await until("the share's daemon ended", () => named(DAEMON).length === 0);
    fs.rmdirSync(mountPoint);
  });
}
