// Launches that hand a folder to the running window, bad hand-off requests, a killed window's stale
// socket, and closing the window from its header.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  STEP_TIMEOUT,
  askSocket,
  check,
  click,
  env,
  exe,
  expect,
  newSession,
  press,
  readSettings,
  socketDir,
  sockets,
  track,
  until,
  untilPane,
  waitExit,
  windowHelpers,
  work,
} from "../harness.mjs";

export default async function handOff(t) {
  // The flows before may have restarted the window: the first window is the one running now.
  t.firstSockets = await until("the window's hand-off socket", () => (sockets().length === 1 ? sockets() : null));
  t.firstPid = Number(t.firstSockets[0].split(".")[0]);
  let session = t.session;
  const { activeView } = windowHelpers(t);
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
    const file = path.join(socketDir, t.firstSockets[0]);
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
    process.kill(t.firstPid, "SIGKILL");
    await session.close();
    expect(sockets().includes(`${t.firstPid}.sock`), "the killed window's socket file is gone already");
    session = await newSession([handed]);
    t.session = session;
    const now = await until("the new window's socket", () => {
      const list = sockets();
      return list.length === 1 && list[0] !== `${t.firstPid}.sock` ? list : null;
    });
    expect(!now.includes(`${t.firstPid}.sock`), "the stale socket is still there");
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
    // The window may end before the driver has answered the click: then the driver reports the
    // session gone, which is the outcome this check looks for; the checks below tell a clean end
    // (process gone, socket removed, settings written) from a page that crashed (the window lives on).
    await click(session, '[data-testid="window-close"]').catch((e) => {
      if (!/invalid session id|session deleted/i.test(String(e))) throw e;
    });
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
}
