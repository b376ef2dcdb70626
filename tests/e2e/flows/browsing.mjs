// Browsing as a new user finds it: typed filters with any character, split view, the menus of the bars
// above a view, the shortcuts of the window and the folder tree, and trashing a folder of 100,000
// entries with its progress, its notice and the main menu's Undo (taking 100,000 entries back is the
// core's own benchmark, bench/trash_undo.cpp).
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  activePane,
  check,
  click,
  env,
  expect,
  findIn,
  here,
  home,
  out,
  press,
  readSettings,
  sleep,
  STEP_TIMEOUT,
  track,
  trashRoot,
  typeText,
  until,
  untilPane,
  waitExit,
  windowHelpers,
  work,
} from "../harness.mjs";

const F3 = "\uE033";
const F6 = "\uE036";
const F10 = "\uE03A";

// A right click on the element, as the page receives it.
function rightClick(session, selector) {
  return session.run(
    `
    const el = document.querySelector(arguments[0]);
    if (!el) return false;
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
    return true;
  `,
    selector,
  );
}

// Scrolls the active view by `step` pixels per frame for `frames` frames, turning back at either end
// (so a short folder gives as many frames as a long one), and measures the frame times, the entries
// drawn, the entries that came into the view per frame (none where the whole folder fits: a compact
// view of 100 entries barely scrolls, so its frames only move what is drawn already) and the frames
// whose middle showed no entry. Figures only: speed is not asserted here.
function scrollFrames(session, frames, step) {
  return session.runAsync(
    `
    const [frames, step, done] = arguments;
    const view = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]');
    view.scrollTop = 0;
    view.scrollLeft = 0;
    const down = view.scrollHeight > view.clientHeight + 1;
    const room = down ? view.scrollHeight - view.clientHeight : view.scrollWidth - view.clientWidth;
    const times = [];
    let blank = 0;
    let drawn = 0;
    let entered = 0;
    let before = new Set();
    let at = 0;
    let way = 1;
    let last = performance.now();
    let n = 0;
    const tick = (now) => {
      times.push(now - last);
      last = now;
      const entries = view.querySelectorAll('[data-testid="entry"]');
      const indices = new Set([...entries].map((e) => e.dataset.index));
      if (n > 0) {
        const r = view.getBoundingClientRect();
        const mid = r.top + r.height / 2;
        const centre = r.left + r.width / 2;
        drawn += entries.length;
        for (const i of indices) if (!before.has(i)) entered += 1;
        const shown = [...entries].some((e) => {
          const b = e.getBoundingClientRect();
          return b.top <= mid + 40 && b.bottom >= mid - 40 && b.left <= centre + 40 && b.right >= centre - 40;
        });
        if (!shown) blank += 1;
      }
      before = indices;
      if (n++ >= frames || room <= 0) {
        times.shift();
        const sorted = [...times].sort((a, b) => a - b);
        const q = (x) => Math.round(sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * x))]);
        done({ frames: times.length, median: q(0.5), p95: q(0.95), max: Math.round(sorted[sorted.length - 1]), blank, drawn: Math.round(drawn / Math.max(1, n - 1)), entered: Math.round((10 * entered) / Math.max(1, n - 1)) / 10 });
        return;
      }
      if (at + way * step > room || at + way * step < 0) way = -way;
      at = Math.max(0, Math.min(room, at + way * step));
      if (down) view.scrollTop = at;
      else view.scrollLeft = at;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  `,
    frames,
    step,
  );
}

// The window's process and its web process (the flows run in a process namespace of their own, so
// these are the only ones of their names): resident memory in MiB and processor time so far in ms.
function processes() {
  const of = { tovrel: { rss: 0, cpu: 0 }, web: { rss: 0, cpu: 0 } };
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    let stat;
    let status;
    try {
      stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    } catch {
      continue;
    }
    const name = /^Name:\s*(.*)$/m.exec(status)?.[1] ?? "";
    const which = name === "tovrel" ? of.tovrel : name.startsWith("WebKitWebProces") ? of.web : null;
    if (!which) continue;
    which.rss += Math.round(Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0) / 1024);
    // utime and stime, in clock ticks of 10 ms, after the command's closing parenthesis.
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    which.cpu += (Number(fields[11]) + Number(fields[12])) * 10;
  }
  return of;
}

function residentMiB() {
  const p = processes();
  return { tovrel: p.tovrel.rss, web: p.web.rss };
}

// Frames of scrollFrames with the processor time per frame of both processes (less bent by a loaded
// machine than the frame times are).
async function measuredFrames(session, frames, step) {
  const before = processes();
  const figures = await scrollFrames(session, frames, step);
  const after = processes();
  const perFrame = (k) => Math.round((10 * (after[k].cpu - before[k].cpu)) / Math.max(1, figures.frames)) / 10;
  return { ...figures, webCpu: perFrame("web"), windowCpu: perFrame("tovrel") };
}

// Records the longest frame from now until stopFrames() (frames are counted by animation callbacks),
// and for each frame over 50 ms when it ended (ms from the start), its length and the entries the
// active view held then, to tell the frame that shows a folder from those of a listing streaming in.
function startFrames(session) {
  return session.run(`
    const start = performance.now();
    window.__frames = { longest: 0, count: 0, over100: 0, long: [], on: true };
    let last = start;
    const tick = (now) => {
      const f = window.__frames;
      const d = now - last;
      last = now;
      f.count += 1;
      if (d > f.longest) f.longest = d;
      if (d > 100) f.over100 += 1;
      if (d > 50) {
        const view = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]');
        f.long.push([Math.round(now - start), Math.round(d), Number(view?.dataset.count ?? 0)]);
      }
      if (f.on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  `);
}
function stopFrames(session) {
  return session.run(
    `window.__frames.on = false; const f = window.__frames; return { frames: f.count, longest: Math.round(f.longest), over100: f.over100, long: f.long };`,
  );
}

async function measureViews(session, label, figures) {
  for (const [key, mode] of [["2", "list"], ["1", "grid"], ["3", "compact"]]) {
    await press(session, "Control", key);
    await untilPane(session, `the ${mode} view`, (p) => p.mode === mode && p.drawn > 0);
    await sleep(300);
    // Unmeasured frames first, so that no view pays for the page's warming up.
    await scrollFrames(session, 30, 200);
    figures[`${label} ${mode}, 200 px a frame`] = await measuredFrames(session, 120, 200);
    figures[`${label} ${mode}, 3000 px a frame`] = await measuredFrames(session, 120, 3000);
  }
  await press(session, "Control", "1");
}

export default async function browsing(t) {
  const { session } = t;
  const h = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const menuLabels = async () => (await h.openMenu())?.map(([label]) => label) ?? null;
  const untilMenu = (what, pred) =>
    until(what, async () => {
      const labels = await menuLabels();
      return labels && pred(labels) ? labels : null;
    });
  const closeMenu = async () => {
    await press(session, "Escape");
    await h.menuClosed();
  };
  // Each check starts without a menu left open by the one before.
  const noMenu = async () => {
    if ((await h.openMenu()) !== null) await closeMenu();
  };

  const dashDir = path.join(work, "dashes");
  fs.mkdirSync(path.join(dashDir, "inner-folder", "deeper"), { recursive: true });
  for (const n of ["a-b.txt", "c-d.txt", "plain.txt"]) fs.writeFileSync(path.join(dashDir, n), n);

  await check("typing “-” filters the names holding it; the window stays drawn", async () => {
    await noMenu();
    await h.openTyped(dashDir);
    await untilPane(session, "the folder of dashes", (p) => p.path === `local://${dashDir}` && p.drawn === 4 && p.focusInView);
    await typeText(session, "-");
    const p = await untilPane(session, "the names with a dash", (q) => q.drawn === 3);
    expect(JSON.stringify([...p.selected]) === '["inner-folder"]' || p.selected.length === 1, `selected ${p.selected}`);
    const shown = await h.names();
    expect(!shown.includes("plain.txt"), `shown ${shown}`);
    const box = await run(`return document.querySelector('[role="search"] input')?.value ?? null;`);
    expect(box === "-", `the filter box holds ${JSON.stringify(box)}`);
    const broken = await run(`return !!document.querySelector('[data-testid="error-boundary"]') || !document.querySelector('[data-testid="window"]');`);
    expect(!broken, "a part of the window could not be drawn");
    await press(session, "Escape");
    await untilPane(session, "all names again", (q) => q.drawn === 4);
  });

  await check("the typed filter lapses when the folder changes: back in the folder every name shows", async () => {
    await noMenu();
    await typeText(session, "pl");
    await untilPane(session, "plain.txt alone", (q) => q.drawn === 1);
    await press(session, "Alt", "ArrowUp");
    await untilPane(session, "the parent folder", (q) => q.path === `local://${work}`);
    await press(session, "Alt", "ArrowLeft");
    await untilPane(session, "back in the folder, unfiltered", (q) => q.path === `local://${dashDir}` && q.drawn === 4);
    const box = await run(`return !!document.querySelector('[role="search"] input');`);
    expect(!box, "the filter box came back");
  });

  const splitOn = () => run(`return !!document.querySelector('.panes--split');`);
  await check("F3: both panes list their folders at once", async () => {
    await noMenu();
    await h.activeView();
    // An earlier flow may have left split view on.
    if (await splitOn()) {
      await press(session, F3);
      await until("split view off", async () => !(await splitOn()));
      await h.activeView();
    }
    await press(session, F3);
    await until("split view on", splitOn);
    const other = await until(
      "the second pane listed",
      () =>
        run(`
          const pane = document.querySelector('[data-testid="pane-right"]');
          const view = pane?.querySelector('[data-testid="file-view"]');
          const empty = pane?.querySelector('[data-testid="empty-state"]')?.textContent ?? '';
          return view && !empty.includes('Loading') && !pane.querySelector('[data-testid="status-loading"]') ? { count: Number(view.dataset.count), empty } : null;
        `),
      20_000,
    );
    expect(other.count > 0 || other.empty !== "", `the second pane shows ${JSON.stringify(other)}`);
    await h.activeView();
    await press(session, F3);
    await until("one pane again", async () => !(await splitOn()));
    await h.activeView();
  });

  await check("the bars' menus: a crumb's folders, a crumb, the location button, Back's history and a tab", async () => {
    await noMenu();
    await untilPane(session, "the folder of dashes", (p) => p.path === `local://${dashDir}`);
    // The separator after the current crumb lists its folders.
    await click(session, `[data-testid="crumb-separator"]:last-of-type`);
    await untilMenu("the folders of the current crumb", (l) => l.length === 1 && l[0] === "inner-folder");
    await closeMenu();
    await rightClick(session, `[data-testid="crumb"][aria-current="location"]`);
    await untilMenu("the crumb's menu", (l) => l.includes("Open in New Tab") && l.includes("Copy Path"));
    await closeMenu();
    await click(session, `[data-testid="location-button"]`);
    await untilMenu("the location button's menu", (l) => l[0] === "This computer");
    await closeMenu();
    // Gone up and come back: the way forward leads to the parent folder.
    await rightClick(session, `[data-testid="nav-forward"]`);
    const history = await untilMenu("Forward's history", (l) => l.length > 0);
    expect(history[0] === work, `the nearest place forward is ${history[0]}`);
    await closeMenu();
    await rightClick(session, `[data-testid="nav-back"]`);
    await untilMenu("Back's history", (l) => l.length > 0);
    await closeMenu();
    await h.activeView();
    const side = await run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]').dataset.pane;`);
    const before = (await h.tabsOf(side)).length;
    await press(session, "Control", "t");
    await until("a tab more", async () => (await h.tabsOf(side)).length === Math.max(2, before + 1));
    await rightClick(session, `[data-testid="pane-${side}"] [data-testid="tab"]`);
    await untilMenu("the tab's menu", (l) => l.includes("Close Other Tabs") && l.includes("Duplicate Tab"));
    await run(`[...document.querySelectorAll('[data-testid="menu-item"]')].find((i) => i.dataset.label === 'Close Other Tabs').click();`);
    await until("one tab left", async () => (await h.tabsOf(side)).length <= 1);
  });

  await check("keys: F10 opens the main menu; F6 and Shift+F6 move between the view and the path bar; Alt+Down and Alt+Home", async () => {
    await noMenu();
    // The tab kept by “Close Other Tabs” may show another folder.
    await h.openTyped(dashDir);
    await untilPane(session, "the folder of dashes", (p) => p.path === `local://${dashDir}` && p.drawn === 4 && p.focusInView);
    await press(session, F10);
    await untilMenu("the main menu", (l) => l.includes("Quit"));
    await closeMenu();
    await h.activeView();
    await press(session, F6);
    await until("the location entry focused", async () => (await h.focusedTestId()) === "path-input");
    await press(session, "Shift", F6);
    await untilPane(session, "the view focused again", (p) => p.focusInView);
    await h.selectEntry("inner-folder");
    await press(session, "Alt", "ArrowDown");
    await untilPane(session, "inner-folder opened", (p) => p.path === `local://${dashDir}/inner-folder`);
    await press(session, "Alt", "Home");
    await untilPane(session, "the home folder", (p) => p.path === `local://${home}`);
  });

  await check("the main menu button's tooltip goes when its menu opens and stays away after it closes", async () => {
    await noMenu();
    // The real pointer, so that the page sees it enter, rest on and press the button.
    const pointer = async (what, x, y) => {
      const child = track(spawn("/usr/bin/python3", [path.join(here, "pointer_at.py"), what, String(x), String(y)], { env, stdio: "inherit" }));
      const ended = await waitExit(child, STEP_TIMEOUT);
      expect(ended.code === 0, `the pointer ended with ${JSON.stringify(ended)}`);
    };
    const tooltip = () => run(`return [...document.querySelectorAll('[role="tooltip"]')].map((t) => t.textContent).join("|") || null;`);
    const at = await run(`
      const r = document.querySelector('[data-testid="main-menu"]').getBoundingClientRect();
      return { x: Math.round(window.screenX + r.left + r.width / 2), y: Math.round(window.screenY + r.top + r.height / 2) };`);
    await pointer("move", at.x, at.y);
    const tip = await until("the button's tooltip", async () => ((await tooltip())?.startsWith("Main menu") ? await tooltip() : null));
    await pointer("click", at.x, at.y);
    await untilMenu("the main menu", (l) => l.includes("Quit"));
    await closeMenu();
    // The pointer still rests on the button.
    await sleep(1200);
    expect((await tooltip()) === null, `the tooltip “${tip}” stayed after the menu closed`);
    await pointer("move", 2, Math.round(at.y + 300));
  });

  await check("keys: Ctrl+Alt+= and Ctrl+Alt+- change the interface scale", async () => {
    await noMenu();
    const before = readSettings()?.uiScale ?? 100;
    await h.activeView();
    await press(session, "Control", "Alt", "=");
    await until("a larger scale written", () => (readSettings()?.uiScale ?? 100) === before + 10);
    await press(session, "Control", "Alt", "-");
    await until("the scale back", () => (readSettings()?.uiScale ?? 100) === before);
  });

  await check("keys: Enter on a row of the folder tree opens its folder", async () => {
    await noMenu();
    await h.openTyped(path.join(dashDir, "inner-folder"));
    await untilPane(session, "inner-folder", (p) => p.path === `local://${dashDir}/inner-folder`);
    const row = `[data-testid="tree-node"][data-path="local://${dashDir}/inner-folder/deeper"]`;
    await until("the tree row of deeper", () => run(`return !!document.querySelector(arguments[0]);`, row));
    await run(`document.querySelector(arguments[0]).focus();`, row);
    await press(session, "Enter");
    await untilPane(session, "deeper opened", (p) => p.path === `local://${dashDir}/inner-folder/deeper`);
  });

  const bigDir = path.join(work, "a hundred thousand");
  const COUNT = 100_000;
  fs.mkdirSync(bigDir);
  for (let i = 0; i < COUNT; i++) fs.writeFileSync(path.join(bigDir, `f${i}.dat`), "");

  const hundredDir = path.join(work, "a hundred");
  fs.mkdirSync(hundredDir);
  for (let i = 0; i < 100; i++) fs.writeFileSync(path.join(hundredDir, `f${i}.dat`), "");

  // The reference for the big folder: every view scrolls it from end to end at either step, so as many
  // entries come into sight a frame as at 100,000 (the folder of 100 fits the compact view and, at 3000
  // px a frame, only bounces between its ends in the grid).
  const thousandDir = path.join(work, "a thousand");
  fs.mkdirSync(thousandDir);
  for (let i = 0; i < 1000; i++) fs.writeFileSync(path.join(thousandDir, `f${i}.dat`), "");

  // Frame times of the views at 100, 1,000 and 100,000 entries in the same run, and the longest frames
  // while the folder of 1,000 loads and while the big listing streams in (in grid view, then in list
  // view): written to browsing-frames.json (and printed) for comparison.
  await check("measured: frames while scrolling 100, 1,000 and 100,000 entries and while 1,000 and 100,000 load", async () => {
    await noMenu();
    const figures = {};
    await h.openTyped(hundredDir);
    await untilPane(session, "the folder of 100", (p) => p.path === `local://${hundredDir}` && p.count === 100 && p.focusInView);
    await measureViews(session, "100 entries", figures);
    // Frames from the folder of 100 to another folder, in the grid view and in the list view. The
    // folder of 1,000 is the reference: what showing any folder costs a frame.
    const framesWhileOpening = async (label, dir, count) => {
      for (const [key, mode, suffix] of [["1", "grid", ""], ["2", "list", ", list view"]]) {
        await h.openTyped(hundredDir);
        await untilPane(session, "the folder of 100", (p) => p.path === `local://${hundredDir}` && p.count === 100 && p.focusInView);
        await press(session, "Control", key);
        await untilPane(session, `the ${mode} view`, (p) => p.mode === mode && p.drawn > 0);
        await h.activeView();
        await startFrames(session);
        await h.openTyped(dir);
        await untilPane(session, `${label}: listed`, (p) => p.path === `local://${dir}` && p.count === count && p.focusInView, 120_000);
        figures[`while ${label}${suffix}`] = await stopFrames(session);
      }
    };
    await framesWhileOpening("1,000 entries load", thousandDir, 1000);
    await measureViews(session, "1,000 entries", figures);
    const memory = { "before the folder of 100,000": residentMiB() };
    await framesWhileOpening("100,000 entries stream in", bigDir, COUNT);
    await h.activeView();
    await measureViews(session, "100,000 entries", figures);
    memory["with the folder of 100,000 shown"] = residentMiB();
    // Left for the home folder, then opened in a tab of its own that is closed again, twice: what the
    // page kept of a closed tab would add up at each round, while what its engine keeps for reuse
    // rises and falls as the engine gives memory back.
    await press(session, "Alt", "Home");
    await untilPane(session, "home", (p) => p.path === `local://${home}`);
    await sleep(2000);
    memory["after going home"] = residentMiB();
    const tabCount = () => run(`return document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="tab"]').length;`);
    for (const time of ["", ", a second time"]) {
      const tabs = await tabCount();
      await press(session, "Control", "t");
      await until("the new tab", async () => (await tabCount()) > Math.max(1, tabs));
      await h.openTyped(bigDir);
      await untilPane(session, "the big folder in a new tab", (p) => p.path === `local://${bigDir}` && p.count === COUNT, 120_000);
      await press(session, "Control", "w");
      await untilPane(session, "home again", (p) => p.path === `local://${home}`);
      await sleep(2000);
      memory[`after its tab is closed${time}`] = residentMiB();
    }
    figures["resident MiB (window, web process)"] = memory;
    fs.writeFileSync(path.join(out, "browsing-frames.json"), `${JSON.stringify(figures, null, 2)}\n`);
    for (const [k, v] of Object.entries(figures)) console.log(`     ${k}: ${JSON.stringify(v)}`);
  });

  await check("trashing 100,000 entries: a notice while it runs, then “100,000 items moved to the Trash” and Undo in the main menu", async () => {
    await noMenu();
    if ((await activePane(session))?.path !== `local://${bigDir}`) await h.openTyped(bigDir);
    await untilPane(session, "the big folder listed", (p) => p.path === `local://${bigDir}` && p.count === COUNT && p.focusInView, 120_000);
    await press(session, "Control", "a");
    // Numbers are grouped as the process locale says (none under C).
    await untilPane(session, "everything selected", (p) => /^100,?000 other items selected/.test(p.status ?? ""), 60_000);
    await press(session, "Delete");
    // Moving to the trash asks first in these tests.
    await h.openConfirmation("the confirmation");
    await press(session, "Enter");
    const notices = () => run(`return [...document.querySelectorAll('[data-testid="notice"]')].map((n) => n.textContent);`);
    await until("the notice while it runs", async () => (await notices()).some((n) => /Moving 100,?000 items to the Trash/.test(n)), 60_000);
    const done = await until("the notice after it", async () => (await notices()).find((n) => /100,?000 items moved to the Trash/.test(n)), 180_000);
    expect(done.includes("Undo"), `the notice ${done}`);
    expect((await findIn(bigDir)).length === 0, "the folder still holds entries");
    await untilPane(session, "the folder empty", (p) => p.count === 0);
    // The main menu offers the undo.
    await click(session, `[data-testid="main-menu"]`);
    const labels = await untilMenu("the main menu", (l) => l.includes("Quit"));
    const undo = labels.find((l) => l.startsWith("Undo "));
    expect(undo === "Undo Move 100000 items to Trash", `the main menu's undo entry: ${undo}`);
    await closeMenu();
  });
  // The big folder's entries in the trash would slow every later reading of it (trash-list reads every
  // entry's record, and a later flow waits on it within a notice's few seconds).
  const info = path.join(trashRoot, "info");
  const bigDirs = [bigDir, path.join(fs.realpathSync(work), path.basename(bigDir))].map((d) => `${d}/`);
  for (const name of fs.existsSync(info) ? fs.readdirSync(info) : []) {
    if (!name.endsWith(".trashinfo")) continue;
    const record = path.join(info, name);
    const at = /^Path=(.*)$/m.exec(fs.readFileSync(record, "utf8"))?.[1];
    if (!at || !bigDirs.some((d) => decodeURIComponent(at).startsWith(d))) continue;
    fs.rmSync(path.join(trashRoot, "files", name.slice(0, -".trashinfo".length)), { recursive: true, force: true });
    fs.rmSync(record);
  }
  // The big folders would slow every later listing of the work folder.
  for (const dir of [bigDir, thousandDir, hundredDir]) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch (e) {
      console.log(`     left ${dir}: ${e.message}`);
    }
  }
  await sleep(500);
  await activePane(session);
}
