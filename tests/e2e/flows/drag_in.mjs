// Files dragged in from another application.
import { spawn } from "node:child_process";
import path from "node:path";
import {
  STEP_TIMEOUT,
  check,
  env,
  expect,
  here,
  home,
  track,
  until,
  waitExit,
} from "../harness.mjs";

export default async function dragIn(t) {
  const { session } = t;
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
}
