// What a user reaches with the window at hand: every name of the grid's first column drawn whole at the
// usual window sizes and narrower ones, a list that is not left scrolled sideways after entries were
// dragged into it, the window manager's title following the folder shown, and New Window (from the
// main menu and the palette) opening a second window on the folder, which closes again as a window
// manager closes it.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  check,
  click,
  env,
  expect,
  here,
  pointerDrag,
  press,
  processEnded,
  sockets,
  typeText,
  until,
  untilPane,
  windowHelpers,
  work,
} from "../harness.mjs";

const F3 = "\uE033";
const F6 = "\uE036";

// The top-level windows of the display that belong to a process: [{ id, pid, title }].
function topLevels() {
  const listed = spawnSync("/usr/bin/python3", [path.join(here, "xwindows.py"), "list"], { env, encoding: "utf8" });
  if (listed.status !== 0) throw new Error(`xwindows.py ended with ${listed.status}: ${listed.stderr}`);
  return listed.stdout
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const [id, pid, ...title] = line.split(" ");
      return { id, pid: Number(pid), title: title.join(" ") };
    });
}

export default async function reach(t) {
  const { session } = t;
  const { openTyped, activeView, selectEntry } = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const dir = path.join(work, "reach");
  fs.mkdirSync(dir, { recursive: true });
  const names = [
    "a.txt",
    "Wide Words Make Wrapping.txt",
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW.txt",
    "Mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    "Ångström – résumé.pdf",
    "  leading blanks.txt",
    "x",
    "IMG_20240101_123456_HDR_final_version_2.jpg",
    "\u6587\u4ef6\u540d\u79f0\u5f88\u957f\u7684\u6587\u4ef6\u540d\u79f0.txt",
  ];
  for (let i = 0; i < 40; i++)
    fs.writeFileSync(path.join(dir, `${names[i % names.length]}${i >= names.length ? ` ${i}` : ""}`), "x");
  const target = path.join(dir, "box");
  fs.mkdirSync(target);

  const setSize = async (width, height) => {
    await session.post("/window/rect", { width, height });
    await until(`the page at ${width}x${height}`, async () => {
      const r = await session.get("/window/rect");
      return r.width === width && r.height === height ? true : null;
    });
  };
  const mode = async () => (await untilPane(session, "the folder", (p) => p.path === `local://${dir}`)).mode;

  await check("every name in the grid's first column is drawn whole, at every window size", async () => {
    await press(session, "Escape");
    await openTyped(dir);
    await untilPane(session, "the folder listed", (p) => p.path === `local://${dir}` && p.count === 41);
    const was = await mode();
    await activeView();
    await press(session, "Control", "1");
    await untilPane(session, "the grid", (p) => p.mode === "grid");
    const cut = [];
    for (const [width, height] of [
      [1280, 820],
      [1280, 800],
      [1024, 700],
      [800, 600],
      [640, 480],
    ]) {
      await setSize(width, height);
      // Each name of the first column against its own box, its entry and the view: where its lines start.
      const seen = await until("the first column drawn", () =>
        run(`
          const view = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]');
          const items = [...view.querySelectorAll('[data-testid="entry"]')];
          if (items.length === 0) return null;
          view.scrollTop = 0;
          const left = Math.min(...items.map((e) => e.getBoundingClientRect().left));
          const v = view.getBoundingClientRect();
          return items
            .filter((e) => Math.abs(e.getBoundingClientRect().left - left) < 1)
            .map((e) => {
              const name = e.querySelector('[data-testid="entry-name"]');
              // The boxes of its visible characters (blanks that end a wrapped line may hang past it).
              const lines = [];
              const walk = document.createTreeWalker(name, NodeFilter.SHOW_TEXT);
              for (let node = walk.nextNode(); node; node = walk.nextNode()) {
                for (let i = 0; i < node.data.length; i++) {
                  if (/\s/.test(node.data[i])) continue;
                  const range = document.createRange();
                  range.setStart(node, i);
                  range.setEnd(node, i + 1);
                  lines.push(...[...range.getClientRects()].filter((r) => r.width > 0));
                }
              }
              const n = name.getBoundingClientRect();
              const box = e.getBoundingClientRect();
              return {
                name: e.dataset.name,
                textLeft: Math.min(...lines.map((r) => r.left)),
                textRight: Math.max(...lines.map((r) => r.right)),
                nameLeft: n.left,
                nameRight: n.right,
                entryLeft: box.left,
                entryRight: box.right,
                viewLeft: v.left + view.clientLeft,
              };
            });`),
      );
      // The name editor of the last entry of the first row reaches past the view's right edge: the
      // view must not stay scrolled sideways after it.
      if (width === 1280 || width === 800) {
        const last = await run(`
          const items = [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="entry"]')];
          const top = Math.min(...items.map((e) => e.getBoundingClientRect().top));
          const row = items.filter((e) => Math.abs(e.getBoundingClientRect().top - top) < 1);
          return row.sort((a, b) => b.getBoundingClientRect().left - a.getBoundingClientRect().left)[0].dataset.name;`);
        await selectEntry(last);
        await press(session, "F2");
        await until("the name editor", () => run(`return document.querySelector('[data-testid="rename-input"]') ? true : null;`));
        await press(session, "Escape");
        await until("the editor closed", () =>
          run(`return document.querySelector('[data-testid="rename-input"]') ? null : true;`),
        );
        const after = await run(
          `return document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]').scrollLeft;`,
        );
        if (after !== 0) cut.push({ width, renamed: last, scrollLeft: after });
      }
      for (const s of seen) {
        // Every line inside the name's box, the box inside its entry and the entry inside the view:
        // nothing cuts the name's first or last letters. The name's box clips what passes it, so a
        // glyph past either of its edges is drawn in part.
        const whole =
          s.textLeft >= s.nameLeft - 0.5 &&
          s.textRight <= s.nameRight + 0.5 &&
          s.nameLeft >= s.entryLeft - 0.5 &&
          s.nameRight <= s.entryRight + 0.5 &&
          s.entryLeft >= s.viewLeft - 0.5;
        if (!whole) cut.push({ width, ...s });
      }
    }
    await setSize(1280, 820);
    await activeView();
    await press(session, "Control", was === "list" ? "2" : was === "compact" ? "3" : "1");
    await untilPane(session, "the view as it was", (p) => p.mode === was);
    expect(cut.length === 0, `names cut: ${JSON.stringify(cut.slice(0, 4))}`);
  });

  await check("a list that entries were dragged into is not left scrolled sideways", async () => {
    const splitOn = () => run(`return !!document.querySelector('.panes--split');`);
    const activeSide = () =>
      run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]')?.dataset.pane ?? null;`);
    const was = await mode();
    // Narrow panes: the list's columns at their least are wider than a pane, so it can scroll sideways.
    await setSize(900, 700);
    if (!(await splitOn())) await press(session, F3);
    await until("split view on", async () => ((await splitOn()) ? true : null));
    for (const side of ["right", "left"]) {
      if ((await activeSide()) !== side) {
        await press(session, "Control", F6);
        await until(`the ${side} pane active`, async () => ((await activeSide()) === side ? true : null));
      }
      await openTyped(dir);
      await untilPane(session, `the folder in the ${side} pane`, (p) => p.path === `local://${dir}` && p.count >= 40);
      await activeView();
      await press(session, "Control", "2");
      await untilPane(session, "the list", (p) => p.mode === "list");
    }
    const sideways = (side) =>
      run(
        `const v = document.querySelector('[data-testid="pane-${side}"] [data-testid="file-view"]');
         return v ? { left: v.scrollLeft, scroll: v.scrollWidth, client: v.clientWidth } : null;`,
      );
    const before = await sideways("left");
    expect(before.scroll > before.client, `the list cannot scroll sideways: ${JSON.stringify(before)}`);
    const pointOf = (selector) =>
      run(
        `const el = document.querySelector(arguments[0]);
         if (!el) return null;
         const r = el.getBoundingClientRect();
         return { x: Math.round(window.screenX + r.left + Math.min(40, r.width / 2)), y: Math.round(window.screenY + r.top + r.height / 2) };`,
        selector,
      );
    const entry = (side, name) => `[data-testid="pane-${side}"] [data-testid="entry"][data-name="${name}"]`;
    const drags = [
      // Into the left pane across its right edge, where a drag nears the end of a list that scrolls sideways.
      ["from the other pane", "right", "a.txt", "left"],
      ["inside the list", "left", null, "left"],
    ];
    const left = [];
    try {
      for (const [how, from, given, to] of drags) {
        // Inside the list: the first file it draws.
        const name =
          given ??
          (await run(
            `return [...document.querySelectorAll('[data-testid="pane-${from}"] [data-testid="entry"]')]
               .sort((a, b) => a.getAttribute('aria-posinset') - b.getAttribute('aria-posinset'))
               .map((e) => e.dataset.name).find((n) => n !== 'box') ?? null;`,
          ));
        // A loaded machine may miss the pointer's press or release: the drag is made again until the
        // file arrives, and every drag is checked.
        for (let round = 1; !fs.existsSync(path.join(target, name)); round++) {
          const a = await until(`${name} in the ${from} pane`, () => pointOf(entry(from, name)));
          const b = await until(`box in the ${to} pane`, () => pointOf(entry(to, "box")));
          const ended = await pointerDrag(session, a, b, entry(to, "box"));
          expect(ended.code === 0, `the pointer drag ended with ${JSON.stringify(ended)}`);
          const after = await sideways(to);
          if (after.left !== 0) left.push({ how, ...after });
          await until(`${name} in box`, () => fs.existsSync(path.join(target, name)), 20_000).catch((e) => {
            if (round >= 3) throw new Error(`${e.message} (${how}); the list then: ${JSON.stringify(after)}`);
          });
        }
      }
    } finally {
      await setSize(1280, 820);
    }
    await press(session, F3);
    await until("one pane again", async () => ((await splitOn()) ? null : true));
    await activeView();
    await press(session, "Control", was === "list" ? "2" : was === "compact" ? "3" : "1");
    await untilPane(session, "the view as it was", (p) => p.mode === was);
    expect(left.length === 0, `scrolled sideways after a drag: ${JSON.stringify(left)}`);
  });

  await check("the window manager's title for the window follows the folder it shows", async () => {
    const mine = sockets().filter((s) => !processEnded(Number(s.split(".")[0])));
    expect(mine.length === 1, `sockets: ${mine}`);
    const pid = Number(mine[0].split(".")[0]);
    const titleOf = () => topLevels().find((w) => w.pid === pid)?.title ?? null;
    for (const [folder, name] of [
      [target, "box"],
      [dir, "reach"],
    ]) {
      await openTyped(folder);
      await untilPane(session, `${name} shown`, (p) => p.path === `local://${folder}`);
      let seen = null;
      await until(`the title "${name} \u2014 Tovrel"`, () => {
        seen = titleOf();
        return seen === `${name} \u2014 Tovrel` ? true : null;
      }).catch((e) => {
        throw new Error(`${e.message}; the window's title: ${JSON.stringify(seen)}`);
      });
    }
  });

  // The window opened by New Window: it shows up as a top-level window of a second process with a
  // hand-off socket of its own, and closes as a window manager closes it.
  const secondWindow = async (open) => {
    const first = sockets().filter((s) => !processEnded(Number(s.split(".")[0])));
    expect(first.length === 1, `sockets before: ${first}`);
    const firstPid = Number(first[0].split(".")[0]);
    await open();
    const socket = await until("the second window's socket", () => {
      const now = sockets().filter((s) => !first.includes(s) && !processEnded(Number(s.split(".")[0])));
      return now.length === 1 ? now[0] : null;
    });
    const pid = Number(socket.split(".")[0]);
    try {
      const argv = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      const at = argv.indexOf("--directory");
      expect(at > 0 && argv[at + 1] === `local://${fs.realpathSync(dir)}`, `the second window runs ${JSON.stringify(argv)}`);
      await closeSecond(pid, socket, firstPid);
    } finally {
      // However the checks went, the second window does not outlive them.
      if (!processEnded(pid)) process.kill(pid, "SIGTERM");
    }
  };
  const closeSecond = async (pid, socket, firstPid) => {
    let seen = [];
    const shown = await until("the second window on the screen", () => {
      seen = topLevels();
      return seen.find((w) => w.pid === pid) ?? null;
    }).catch((e) => {
      throw new Error(`${e.message}; the windows: ${JSON.stringify(seen)}`);
    });
    expect(
      topLevels().some((w) => w.pid === firstPid),
      "the first window is gone from the screen",
    );
    const closed = spawnSync("/usr/bin/python3", [path.join(here, "xwindows.py"), "close", shown.id], { env, stdio: "inherit" });
    expect(closed.status === 0, `xwindows.py close ended with ${closed.status}`);
    await until("the second window's process to end", () => processEnded(pid));
    await until("its socket removed", () => !sockets().includes(socket));
    expect(!topLevels().some((w) => w.pid === pid), "the second window is still on the screen");
    expect((await run("return document.title;")).startsWith("reach"), "the first window no longer answers");
  };

  await check("New Window from the main menu opens a second window on the folder, which closes again", async () => {
    await openTyped(dir);
    await untilPane(session, "the folder", (p) => p.path === `local://${dir}`);
    await secondWindow(async () => {
      await click(session, '[data-testid="main-menu"]');
      await until("the main menu", () =>
        run(`return !!document.querySelector('[data-testid="menu-item"][data-label="New Window"]') || null;`),
      );
      await click(session, '[data-testid="menu-item"][data-label="New Window"]');
    });
  });

  await check("New window from the palette opens a second window on the folder, which closes again", async () => {
    await secondWindow(async () => {
      await activeView();
      await press(session, "Control", "Shift", "p");
      await until("the palette", () => run(`return document.activeElement?.dataset?.testid === 'palette-input' ? true : null;`));
      await typeText(session, "new window");
      await until("the New window row", () =>
        run(`return document.querySelector('[data-testid="palette-list"] [data-command="newWindow"]') ? true : null;`),
      );
      await press(session, "Enter");
    });
  });
}
