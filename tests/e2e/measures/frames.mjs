// Frame times and memory of the real window over big folders, for scripts/bench.sh (its
// "window-frames" line): the views scrolled at 100, 1,000 and 100,000 entries, the longest frames while
// a folder loads, the resident memory of both processes over rounds of opening the big folder in a tab
// and closing it and over rounds of going between it and the home folder in one tab, and how soon asset
// requests for files that cannot be read as pictures (a FIFO, a socket, a device) answer. Figures only,
// asserted nowhere (each process's size against its bound after the rounds included): written to
// window-frames.json in the output folder and printed.
// TOVREL_BENCH_SMOKE=1 runs it on small folders, only to prove it still works.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  check,
  home,
  numberedFolder,
  out,
  press,
  processes,
  residentMiB,
  sleep,
  socketDir,
  sockets,
  until,
  untilPane,
  windowHelpers,
  work,
} from "../harness.mjs";

const smoke = process.env.TOVREL_BENCH_SMOKE === "1";
const COUNT = smoke ? 2_000 : 100_000;
const FRAMES = smoke ? 20 : 120;
const ROUNDS = smoke ? 1 : 8;
// The web process after the rounds, each followed by this much idle, must be within this many MiB of
// where it was before the first (the page lets go of a closed tab's listing and the engine gives the
// memory back).
const IDLE_MS = smoke ? 2000 : 10_000;
const BOUND_MIB = 150;
// The window's own process after the same rounds: within this many MiB of where it was before the
// first (the listing's text reaches the page and is freed; nothing of it stays in the window's process).
const WINDOW_BOUND_MIB = 100;
// Rounds of the big folder and the home folder in turn in one tab, after which the window's process
// must not have climbed by more than this many MiB over where it stood after the first (a few MiB of
// the allocator's own keeping come and go; a leak of the listing's text would add 20 MiB a round).
const SAME_TAB_ROUNDS = smoke ? 2 : 20;
const SAME_TAB_IDLE_MS = smoke ? 1000 : 3000;
const CLIMB_MIB = 30;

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
    await scrollFrames(session, Math.min(30, FRAMES), 200);
    figures[`${label} ${mode}, 200 px a frame`] = await measuredFrames(session, FRAMES, 200);
    figures[`${label} ${mode}, 3000 px a frame`] = await measuredFrames(session, FRAMES, 3000);
  }
  await press(session, "Control", "1");
}

// Milliseconds from an asset request for `file` to its answer, in the page, for `tries` requests one
// after another, with the answer's status.
async function assetAnswers(session, file, tries) {
  return session.runAsync(
    `
    const [file, tries, done] = arguments;
    const url = 'asset://localhost' + file.split('/').map(encodeURIComponent).join('/');
    const times = [];
    let status = null;
    const next = () => {
      if (times.length >= tries) return done({ status, times });
      const started = performance.now();
      fetch(url).then((r) => r.status, (e) => String(e)).then((s) => {
        times.push(Math.round((performance.now() - started) * 10) / 10);
        status = s;
        next();
      });
    };
    next();
  `,
    file,
    tries,
  );
}

export default async function windowFrames(t) {
  const { session } = t;
  const h = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  await untilPane(session, "the first listing", (p) => p.path === `local://${home}` && p.drawn > 0);
  const bigDir = path.join(work, "a hundred thousand");
  numberedFolder(bigDir, COUNT);
  const hundredDir = path.join(work, "a hundred");
  numberedFolder(hundredDir, 100);

  // The reference for the big folder: every view scrolls it from end to end at either step, so as many
  // entries come into sight a frame as at 100,000 (the folder of 100 fits the compact view and, at 3000
  // px a frame, only bounces between its ends in the grid).
  const thousandDir = path.join(work, "a thousand");
  numberedFolder(thousandDir, 1000);

  // Frame times of the views at 100, 1,000 and 100,000 entries in the same run, and the longest frames
  // while the folder of 1,000 loads and while the big listing streams in (in grid view, then in list
  // view): written to window-frames.json (and printed) for comparison.
  await check(`measured: frames while scrolling 100, 1,000 and ${COUNT} entries and while 1,000 and ${COUNT} load`, async () => {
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
    const memory = { [`before the folder of ${COUNT}`]: residentMiB() };
    await framesWhileOpening(`${COUNT} entries stream in`, bigDir, COUNT);
    await h.activeView();
    await measureViews(session, `${COUNT} entries`, figures);
    memory[`with the folder of ${COUNT} shown`] = residentMiB();
    // Left for the home folder, then opened in a tab of its own that is closed again, round after
    // round: what the page kept of a closed tab would add up at each round, while what its engine
    // keeps for reuse rises and falls as the engine gives memory back.
    await press(session, "Alt", "Home");
    await untilPane(session, "home", (p) => p.path === `local://${home}`);
    await sleep(IDLE_MS);
    memory["after going home"] = residentMiB();
    const tabCount = () => run(`return document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="tab"]').length;`);
    for (let round = 1; round <= ROUNDS; round++) {
      const tabs = await tabCount();
      await press(session, "Control", "t");
      await until("the new tab", async () => (await tabCount()) > Math.max(1, tabs));
      await h.openTyped(bigDir);
      await untilPane(session, "the big folder in a new tab", (p) => p.path === `local://${bigDir}` && p.count === COUNT, 120_000);
      await press(session, "Control", "w");
      await untilPane(session, "home again", (p) => p.path === `local://${home}`);
      await sleep(IDLE_MS);
      memory[`after its tab is closed, round ${round}`] = residentMiB();
    }
    // Round after round in one tab: the big folder, then home again.
    const sameTab = {};
    for (let round = 1; round <= SAME_TAB_ROUNDS; round++) {
      await h.openTyped(bigDir);
      await untilPane(session, "the big folder in the same tab", (p) => p.path === `local://${bigDir}` && p.count === COUNT, 120_000);
      await h.openTyped(home);
      await untilPane(session, "home in the same tab", (p) => p.path === `local://${home}`);
      await sleep(SAME_TAB_IDLE_MS);
      sameTab[`round ${round}`] = residentMiB();
    }
    figures["resident MiB (window, web process)"] = memory;
    figures["resident MiB over rounds in one tab (window, web process)"] = sameTab;
    const start = memory[`before the folder of ${COUNT}`].web;
    const grown = memory[`after its tab is closed, round ${ROUNDS}`].web - start;
    const windowStart = memory[`before the folder of ${COUNT}`].tovrel;
    const windowGrown = memory[`after its tab is closed, round ${ROUNDS}`].tovrel - windowStart;
    const climb = sameTab[`round ${SAME_TAB_ROUNDS}`].tovrel - sameTab["round 1"].tovrel;
    // Asset requests for a FIFO, a socket and a device: each answers an error without waiting on the file.
    const fifo = path.join(work, "a fifo.png");
    spawnSync("mkfifo", [fifo]);
    const assets = {};
    for (const [label, file] of [["FIFO", fifo], ["socket", path.join(socketDir, sockets()[0])], ["device", "/dev/zero"]]) {
      const { status, times } = await assetAnswers(session, file, smoke ? 3 : 20);
      const sorted = [...times].sort((a, b) => a - b);
      assets[label] = { status, median: sorted[Math.floor(sorted.length / 2)], max: sorted.at(-1) };
    }
    figures["asset answers, ms"] = assets;
    fs.writeFileSync(path.join(out, "window-frames.json"), `${JSON.stringify(figures, null, 2)}\n`);
    for (const [k, v] of Object.entries(figures)) console.log(`     ${k}: ${JSON.stringify(v)}`);
    const big = (mode) => figures[`${COUNT} entries ${mode}, 3000 px a frame`];
    const web = Object.entries(memory).filter(([k]) => k.startsWith("after its tab")).map(([, v]) => v.web);
    console.log(
      `window-frames (${COUNT} entries, 3000 px a frame): median frame grid ${big("grid").median} ms, ` +
        `list ${big("list").median} ms, compact ${big("compact").median} ms; p95 list ${big("list").p95} ms; ` +
        `blank frames ${["grid", "list", "compact"].map((m) => big(m).blank).join("/")}; longest frame while it streams in ` +
        `${figures[`while ${COUNT} entries stream in`].longest} ms (1,000: ${figures["while 1,000 entries load"].longest} ms); ` +
        `web process ${memory[`with the folder of ${COUNT} shown`].web} MiB with it shown, ${web.join(", ")} MiB after each closed tab; ` +
        `web process before the big folder ${start} MiB, after ${ROUNDS} rounds ${web.at(-1)} MiB ` +
        `(${grown >= 0 ? "+" : ""}${grown} MiB, ${grown <= BOUND_MIB ? "within" : "over"} the bound of ${BOUND_MIB}); ` +
        `window's process before the big folder ${windowStart} MiB, after ${ROUNDS} rounds ` +
        `${memory[`after its tab is closed, round ${ROUNDS}`].tovrel} MiB (${windowGrown >= 0 ? "+" : ""}${windowGrown} MiB, ` +
        `${windowGrown <= WINDOW_BOUND_MIB ? "within" : "over"} the bound of ${WINDOW_BOUND_MIB}); ` +
        `over ${SAME_TAB_ROUNDS} rounds in one tab the window's process ${Object.values(sameTab).map((v) => v.tovrel).join(", ")} MiB ` +
        `(${climb >= 0 ? "+" : ""}${climb} MiB from the first, ${climb <= CLIMB_MIB ? "within" : "over"} ${CLIMB_MIB}), ` +
        `the web process ${Object.values(sameTab).map((v) => v.web).join(", ")} MiB; ` +
        `asset errors answered in ${Object.entries(assets).map(([k, v]) => `${v.median} ms (${k}, ${v.status})`).join(", ")}`,
    );
  });
}

