// The page's process ending (the engine crashing) while the window is open: the window loads its page
// again instead of staying blank. The WebDriver session ends with the page's process, so the page that
// came back is driven from the X keyboard: only a page that runs ends the window on Ctrl+Q (through its
// close flow). A new window then shows the folder shown before the crash.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { check, driverStderr, env, expect, here, home, newSession, processEnded, sleep, socketDir, sockets, untilPane, until, windowHelpers } from "../harness.mjs";

// The web process of the window (the flows run in a process namespace of their own).
function webProcess() {
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      if (/^Name:\s*WebKitWebProces/m.test(fs.readFileSync(`/proc/${pid}/status`, "utf8"))) return Number(pid);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

export default async function pageEnds(t) {
  const dir = path.join(home, "page ends");
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "kept.txt"), "kept\n");

  await check("a crash of the page's process loads the page again, which closes the window on Ctrl+Q", async () => {
    const h = windowHelpers(t);
    await h.openTyped(dir);
    await untilPane(t.session, "the folder", (p) => p.path === `local://${dir}` && p.count === 1);
    const web = webProcess();
    expect(web !== null, "no web process found");
    const windowPid = Number(sockets()[0].split(".")[0]);
    const told = driverStderr().length;
    process.kill(web, "SIGKILL");
    await until("a new web process", () => {
      const now = webProcess();
      return now !== null && now !== web ? now : null;
    });
    await until(
      "the window closed by Ctrl+Q on the page loaded again",
      async () => {
        spawnSync("/usr/bin/python3", [path.join(here, "xkey.py"), "Control_L+q"], { env, stdio: "inherit" });
        await sleep(1000);
        return processEnded(windowPid);
      },
      60_000,
    );
    const said = driverStderr().slice(told);
    expect(said.includes("tovrel: the window's page crashed; loading it again"), `standard error: ${said}`);
  });

  await check("the next window shows the folder shown before the crash", async () => {
    // A window the check before could not close would take the new one's hand-off.
    for (const socket of sockets()) {
      const pid = Number(socket.split(".")[0]);
      process.kill(pid, "SIGKILL");
      await until("the old window's end", () => processEnded(pid));
      fs.rmSync(path.join(socketDir, socket), { force: true });
    }
    await t.session.close();
    t.session = await newSession();
    await until("the window's hand-off socket", () => sockets().length === 1);
    await untilPane(t.session, "the folder restored", (p) => p.path === `local://${dir}` && p.count === 1);
  });
}
