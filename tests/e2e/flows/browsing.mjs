// Browsing as a new user finds it: typed filters with any character, split view, the menus of the bars
// above a view, the shortcuts of the window and the folder tree, and trashing a folder of 100,000
// entries with its progress, its notice and the main menu's Undo (taking 100,000 entries back is the
// core's own benchmark, bench/trash_undo.cpp).
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  BIG_FOLDER_TIMEOUT,
  activePane,
  check,
  click,
  env,
  expect,
  findIn,
  here,
  home,
  numberedFolder,
  press,
  readSettings,
  residentMiB,
  sleep,
  STEP_TIMEOUT,
  track,
  trashRoot,
  typeText,
  until,
  untilPane,
  untilTaken,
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

// Scrolls the active view to a share of its range (0 the start, 1 the end) and, once two frames have
// drawn it, reads the entries drawn as [index, name] in order and which of three heights across the
// view (a quarter, the middle, three quarters; give or take the gap between grid rows) show no entry.
function shownAt(session, share) {
  return session.runAsync(
    `
    const [share, done] = arguments;
    const view = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]');
    const down = view.scrollHeight > view.clientHeight + 1;
    if (down) view.scrollTop = Math.round(share * (view.scrollHeight - view.clientHeight));
    else view.scrollLeft = Math.round(share * (view.scrollWidth - view.clientWidth));
    view.dispatchEvent(new Event('scroll'));
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const rows = [...view.querySelectorAll('[data-testid="entry"]')]
        .map((e) => [Number(e.getAttribute('aria-posinset')) - 1, e.dataset.name])
        .sort((a, b) => a[0] - b[0]);
      const r = view.getBoundingClientRect();
      // (The list view's column headers cover the view's top edge.)
      const blank = [['upper quarter', r.top + r.height / 4], ['middle', r.top + r.height / 2], ['lower quarter', r.bottom - r.height / 4]]
        .filter(([, y]) => ![...view.querySelectorAll('[data-testid="entry"]')].some((e) => {
          const b = e.getBoundingClientRect();
          return b.top <= y + 40 && b.bottom >= y - 40 && b.right > r.left && b.left < r.right;
        }))
        .map(([where]) => where);
      done({ rows, blank, scrollTop: view.scrollTop, scrollHeight: view.scrollHeight, clientHeight: view.clientHeight });
    }));
  `,
    share,
  );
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
    // A click the window never took up (no menu came) is made again.
    await untilTaken("the main menu", () => pointer("click", at.x, at.y), async () => (await menuLabels())?.includes("Quit"));
    await closeMenu();
    // The pointer still rests on the button: the tooltip goes (a loaded machine may draw that late)
    // and does not come back.
    await until("the tooltip gone", async () => (await tooltip()) === null);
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
  numberedFolder(bigDir, COUNT);

  // The frames and memory over rounds of this folder are measured by scripts/bench.sh (window-frames);
  // here one round checks what a user sees and that the page lets go of a closed tab's listing.
  await check("the folder of 100,000 in a tab: each entry in its place from the first to the last, no part of the view blank; closing the tab gives its memory back, also after three rounds", async () => {
    await noMenu();
    await press(session, "Alt", "Home");
    await untilPane(session, "home", (p) => p.path === `local://${home}`);
    const tabCount = () => run(`return document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="tab"]').length;`);
    const tabs = await tabCount();
    const before = residentMiB();
    await press(session, "Control", "t");
    await until("the new tab", async () => (await tabCount()) > Math.max(1, tabs));
    await h.openTyped(bigDir);
    await untilPane(session, "the big folder listed", (p) => p.path === `local://${bigDir}` && p.count === COUNT && p.focusInView, BIG_FOLDER_TIMEOUT);
    for (const [key, mode] of [["2", "list"], ["1", "grid"]]) {
      await press(session, "Control", key);
      await untilPane(session, `the ${mode} view`, (p) => p.mode === mode && p.drawn > 0);
      // From the top to the very end: what is drawn at each place holds the entries of that place, in
      // order and without a gap, and entries show across the view.
      for (let k = 0; k <= 16; k++) {
        const seen = await shownAt(session, k / 16);
        const where = `${mode} view at ${k}/16: ${JSON.stringify(seen).slice(0, 400)}`;
        expect(seen.rows.length > 0, `nothing drawn in the ${where}`);
        expect(seen.rows.every(([i, name], n) => name === `f${i}.dat` && (n === 0 || i === seen.rows[n - 1][0] + 1)), `entries out of place in the ${where}`);
        expect(seen.blank.length === 0, `no entry at ${seen.blank} in the ${where}`);
        if (k === 0) expect(seen.rows[0][0] === 0, `the first entry is not drawn at the top: ${where}`);
        if (k === 16) expect(seen.rows[seen.rows.length - 1][0] === COUNT - 1, `the last entry is not drawn at the end: ${where}`);
      }
    }
    const shown = residentMiB();
    await press(session, "Control", "w");
    await untilPane(session, "home again", (p) => p.path === `local://${home}`);
    // The window's process gives back a good part of what the listing took (how much varies with how
    // the allocator's arenas were shared while the folder streamed in). The web process's engine collects
    // in its own time, so its size is checked after three rounds below (the page's own holders letting
    // go of a closed tab's listing is checked with the collector in the page's tests).
    const added = shown.tovrel - before.tovrel;
    let last = shown;
    await until(
      "the window's process giving back memory",
      () => {
        last = residentMiB();
        return last.tovrel <= shown.tovrel - added / 4;
      },
      120_000,
    ).catch(() => {
      throw new Error(`resident MiB before ${JSON.stringify(before)}, with the folder ${JSON.stringify(shown)}, after its tab closed ${JSON.stringify(last)}`);
    });
    console.log(`     resident MiB before ${JSON.stringify(before)}, with the folder ${JSON.stringify(shown)}, after its tab closed ${JSON.stringify(last)}`);
    // Two more rounds: the web process then comes back within 150 MiB of where it was before the first,
    // as the engine collects what the closed tabs held, and the window's process within 30 MiB: each
    // update's text is freed once the page has it, so nothing of a listing stays there (a round that
    // kept the text would add 20 MiB or more). scripts/bench.sh window-frames runs eight rounds, and
    // twenty in one tab.
    for (let round = 2; round <= 3; round++) {
      await press(session, "Control", "t");
      await until("the new tab", async () => (await tabCount()) > Math.max(1, tabs));
      await h.openTyped(bigDir);
      await untilPane(session, `the big folder listed, round ${round}`, (p) => p.path === `local://${bigDir}` && p.count === COUNT, BIG_FOLDER_TIMEOUT);
      await press(session, "Control", "w");
      await untilPane(session, "home again", (p) => p.path === `local://${home}`);
    }
    await until("the web process within 150 MiB and the window's within 30 MiB of where they were", () => {
      last = residentMiB();
      return last.web <= before.web + 150 && last.tovrel <= before.tovrel + 30;
    }, 60_000).catch(() => {
      throw new Error(`resident MiB before the big folder ${JSON.stringify(before)}, after three rounds of it in a closed tab ${JSON.stringify(last)}`);
    });
    console.log(`     resident MiB after three rounds ${JSON.stringify(last)}`);
  });

  await check("trashing 100,000 entries: a notice while it runs, then “100,000 items moved to the Trash” and Undo in the main menu", async () => {
    await noMenu();
    if ((await activePane(session))?.path !== `local://${bigDir}`) await h.openTyped(bigDir);
    await untilPane(session, "the big folder listed", (p) => p.path === `local://${bigDir}` && p.count === COUNT && p.focusInView, BIG_FOLDER_TIMEOUT);
    await press(session, "Control", "a");
    // Numbers are grouped as the process locale says (none under C).
    await untilPane(session, "everything selected", (p) => /^100,?000 other items selected/.test(p.status ?? ""), 60_000);
    await press(session, "Delete");
    // Moving to the trash asks first in these tests.
    await h.openConfirmation("the confirmation");
    // A notice shows for a few seconds, which a loaded machine may spend between two looks of the test:
    // the page notes each notice's text as it appears, up to the one that tells the end.
    await run(`
      window.__bigNotices = [];
      const watch = new MutationObserver(() => {
        for (const n of document.querySelectorAll('[data-testid="notice"]')) {
          if (!window.__bigNotices.includes(n.textContent)) window.__bigNotices.push(n.textContent);
          if (/items moved to the Trash/.test(n.textContent)) watch.disconnect();
        }
      });
      watch.observe(document.body, { childList: true, subtree: true, characterData: true });
    `);
    await press(session, "Enter");
    const notices = () => run(`return window.__bigNotices;`);
    await until("the notice while it runs", async () => (await notices()).some((n) => /Moving 100,?000 items to the Trash/.test(n)), 60_000);
    const done = await until("the notice after it", async () => (await notices()).find((n) => /100,?000 items moved to the Trash/.test(n)), BIG_FOLDER_TIMEOUT);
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
  // The big folder would slow every later listing of the work folder.
  for (const dir of [bigDir]) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch (e) {
      console.log(`     left ${dir}: ${e.message}`);
    }
  }
  await sleep(500);
  await activePane(session);
}
