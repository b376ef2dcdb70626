// The window's actions: the command palette opened by its shortcut, the menus of entries by a right
// click, Shift+F10 and the Menu key, and the batch rename dialog over 1,000 files with its undo.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { check, click, env, expect, here, home, press, typeText, until, untilPane, windowHelpers } from "../harness.mjs";

// What `find` lists in a folder: its entries' names, sorted.
function found(dir) {
  const r = spawnSync("find", [dir, "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\\n"], { encoding: "utf8" });
  return r.stdout.split("\n").filter(Boolean).sort();
}

export default async function actions(t) {
  const { session } = t;
  const run = (script, ...args) => t.session.run(script, ...args);
  const { activeView, openTyped, openMenu, menuClosed, selectEntry } = windowHelpers(t);
  const rightPane = () => run(`return !!document.querySelector('[data-testid="pane-right"]');`);
  const palette = () =>
    run(`
      const input = document.querySelector('[data-testid="palette-input"]');
      if (!input) return null;
      const rows = [...document.querySelectorAll('[data-testid="palette-list"] [role="option"]')];
      return { focused: document.activeElement === input, rows: rows.map((r) => [r.dataset.command, r.getAttribute('aria-selected') === 'true', r.getAttribute('aria-disabled') === 'true']) };
    `);
  const modalGone = () => until("no dialog", () => run(`return !document.querySelector('.mantine-Modal-root [role=dialog]');`));

  await check("palette: Ctrl+Shift+P opens it; “spl vi” finds “Toggle split view”, Enter runs it as F3 does", async () => {
    await activeView();
    const before = await rightPane();
    await press(session, "Control", "Shift", "p");
    await until("the palette's search field focused", async () => (await palette())?.focused === true);
    await typeText(session, "spl vi");
    const shown = await until("“Toggle split view” first and active", async () => {
      const p = await palette();
      return p && p.rows[0]?.[0] === "split" && p.rows[0][1] ? p : null;
    });
    expect(!shown.rows[0][2], `the first row is disabled: ${JSON.stringify(shown)}`);
    await press(session, "Enter");
    await until("the palette closed and split view switched", async () => (await palette()) === null && (await rightPane()) !== before);
    await modalGone();
    await activeView();
    await press(session, "F3");
    await until("F3 switched split view back", async () => (await rightPane()) === before);
  });

  const menuDir = path.join(home, "action-menus");
  fs.mkdirSync(path.join(menuDir, "dir"), { recursive: true });
  for (const f of ["a.txt", "b.txt"]) fs.writeFileSync(path.join(menuDir, f), f);
  const labels = async (what) => (await until(what, openMenu)).filter(([, , disabled]) => !disabled).map(([l]) => l);
  const menuKey = () => spawnSync("/usr/bin/python3", [path.join(here, "xkey.py"), "Menu"], { env, stdio: "inherit" });

  await check("menus: each way of opening one lists the actions available for the selection", async () => {
    await openTyped(menuDir);
    await untilPane(session, "the menus folder", (p) => p.path === `local://${menuDir}` && p.drawn === 3 && p.focusInView);
    const cases = [
      {
        how: "Shift+F10 on one file",
        open: async () => {
          await selectEntry("a.txt");
          await press(session, "Shift", "F10");
        },
        has: ["Open", "Cut", "Copy", "Duplicate", "Make Link", "Rename…", "Tags…", "Copy Path", "Select All .txt Files", "Move to Trash", "Delete Permanently"],
        not: ["Batch Rename…", "Paste", "Restore", "Clear Tags"],
      },
      {
        how: "the Menu key on three entries",
        open: async () => {
          await activeView();
          await press(session, "Control", "a");
          await untilPane(session, "all selected", (p) => p.selected.length === 3);
          menuKey();
        },
        has: ["Open", "Cut", "Copy", "Batch Rename…", "Tags…", "Move to Trash"],
        not: ["Rename…", "Open in New Tab"],
      },
      {
        how: "a right click on empty space",
        open: () => run(`
          const view = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]');
          const r = view.getBoundingClientRect();
          view.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.right - 5, clientY: r.bottom - 5 }));
        `),
        has: ["New Folder", "Select All", "Copy Folder Path", "Quick Filters", "Invert Selection", "Reload"],
        not: ["Cut", "Rename…", "Move to Trash"],
      },
    ];
    for (const c of cases) {
      await c.open();
      const got = await labels(`the menu by ${c.how}`);
      for (const l of c.has) expect(got.includes(l), `${c.how}: no “${l}” in ${JSON.stringify(got)}`);
      for (const l of c.not) expect(!got.includes(l), `${c.how}: “${l}” in ${JSON.stringify(got)}`);
      await press(session, "Escape");
      await menuClosed();
    }
  });

  const batchDir = path.join(home, "batch");
  fs.mkdirSync(batchDir, { recursive: true });
  const originals = Array.from({ length: 1000 }, (_, i) => `img_${String(i + 1).padStart(4, "0")}.jpg`);
  for (const f of originals) fs.writeFileSync(path.join(batchDir, f), f);
  const dialog = () =>
    run(`
      const d = document.querySelector('[data-testid="batch-list"]');
      if (!d) return null;
      const b = document.querySelector('[data-testid="batch-rename-button"]');
      return { button: b.textContent, enabled: !b.disabled, status: document.querySelector('[data-testid="batch-status"]').textContent };
    `);
  const clickWhen = async (selector) => {
    await until(`${selector} shown`, () => run(`return !!document.querySelector(arguments[0]);`, selector));
    await click(session, selector);
  };
  const typeInto = async (selector, text) => {
    await run(`document.querySelector(arguments[0]).focus(); document.querySelector(arguments[0]).select?.();`, selector);
    await typeText(session, text);
  };
  // The rows of the preview drawn at the start, the middle and the end of the list: old name → new name.
  const previewRows = () =>
    session.runAsync(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const list = document.querySelector('[data-testid="batch-list"]');
        const seen = {};
        for (const at of [0, 0.5, 1]) {
          list.scrollTop = at * (list.scrollHeight - list.clientHeight);
          await new Promise((r) => setTimeout(r, 1500));
          for (const row of list.querySelectorAll('[data-testid="batch-row"]')) seen[row.dataset.old] = [row.dataset.new, row.dataset.problem];
        }
        list.scrollTop = 0;
        done(seen);
      })();
    `);

  await check("batch rename: 1,000 files with a counter and a case change; the preview is what lands on disk; one undo", async () => {
    await openTyped(batchDir);
    await untilPane(session, "the batch folder", (p) => p.path === `local://${batchDir}` && p.count === 1000 && p.focusInView);
    await press(session, "Control", "a");
    await untilPane(session, "all 1,000 selected", (p) => /^1000 .*selected/.test(p.status ?? ""));
    await press(session, "Control", "F2");
    await until("the dialog", dialog);
    // The first rule replaces; then a counter at the end and title case.
    await typeInto('[data-testid="batch-rules"] input[placeholder="Text to find"]', "img_");
    await typeInto('[data-testid="batch-rules"] input[placeholder="Leave empty to remove"]', "trip-");
    for (const kind of ["number", "case"]) {
      await clickWhen('[data-testid="batch-add-rule"]');
      await clickWhen(`[role="menuitem"][data-kind="${kind}"]`);
      await until(`the ${kind} rule added`, () => run(`return !!document.querySelector('[data-rule][data-kind="${kind}"]');`));
    }
    const ready = await until("Rename 1000 items enabled", async () => {
      const d = await dialog();
      return d && d.enabled && d.button === "Rename 1000 items" ? d : null;
    });
    expect(ready.status === "", `status ${JSON.stringify(ready)}`);
    const rows = await previewRows();
    expect(Object.keys(rows).length >= 30 && rows["img_1000.jpg"] && rows["img_0500.jpg"], `preview rows ${Object.keys(rows)}`);
    expect(rows["img_0001.jpg"]?.[0] === "Trip-0001 0001.jpg", `first row ${JSON.stringify(rows["img_0001.jpg"])}`);
    expect(Object.values(rows).every(([, problem]) => problem === ""), "a row has a problem");
    await run(`document.querySelector('[data-testid="batch-list"]').focus();`);
    await press(session, "Control", "Enter");
    // Every name the preview showed is on disk, in place of the old one, and nothing else changed.
    await until("the new names on disk", () => {
      const now = new Set(found(batchDir));
      return now.size === 1000 && Object.entries(rows).every(([old, [name]]) => now.has(name) && !now.has(old));
    });
    expect(found(batchDir).every((n) => /^Trip-\d{4} \d{4}\.jpg$/.test(n)), `on disk ${found(batchDir).slice(0, 5)}`);
    await modalGone();
    await untilPane(session, "the view shows the new names", (p) => p.count === 1000 && p.focusInView);
    await press(session, "Control", "z");
    await until("one undo brings every name back", () => JSON.stringify(found(batchDir)) === JSON.stringify([...originals].sort()));
  });

  await check("batch rename: a swap of two names goes through; a name another file has is refused in its row", async () => {
    const swapDir = path.join(home, "swap");
    fs.mkdirSync(swapDir, { recursive: true });
    for (const [f, text] of [["x.txt", "X"], ["y.txt", "Y"], ["z.txt", "Z"]]) fs.writeFileSync(path.join(swapDir, f), text);
    await openTyped(swapDir);
    await untilPane(session, "x, y and z listed", (p) => p.path === `local://${swapDir}` && p.count === 3 && p.focusInView);
    const edit = async (old, name) => {
      await run(`
        const row = [...document.querySelectorAll('[data-testid="batch-row"]')].find((r) => r.dataset.old === arguments[0]);
        row.querySelector('button.batch__name').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      `, old);
      await until(`the editor of ${old}`, () => run(`return document.activeElement?.dataset?.testid === 'batch-editor';`));
      await run(`document.activeElement.select();`);
      await typeText(session, name);
      await press(session, "Enter");
      await until(`${old} typed as ${name}`, () =>
        run(`return [...document.querySelectorAll('[data-testid="batch-row"]')].some((r) => r.dataset.old === arguments[0] && r.dataset.new === arguments[1]);`, old, name),
      );
    };
    await selectEntry("x.txt");
    await press(session, "Shift", (await untilPane(session, "the view", () => true)).mode === "grid" ? "ArrowRight" : "ArrowDown");
    await untilPane(session, "x and y selected", (p) => p.selected.length === 2);
    await press(session, "Control", "F2");
    await until("the dialog", dialog);
    // The rules of the last use came back; typed names take their place.
    await edit("x.txt", "z.txt");
    const refused = await until("the taken name refused", async () => {
      const problem = await run(`return [...document.querySelectorAll('[data-testid="batch-row"]')].find((r) => r.dataset.old === 'x.txt')?.dataset.problem ?? '';`);
      const d = await dialog();
      return problem !== "" && d && !d.enabled ? { problem, d } : null;
    });
    expect(refused.d.status.includes("z.txt"), `status ${JSON.stringify(refused)}`);
    await edit("x.txt", "y.txt");
    await edit("y.txt", "x.txt");
    await until("Rename 2 items enabled", async () => (await dialog())?.enabled === true);
    await run(`document.querySelector('[data-testid="batch-list"]').focus();`);
    await press(session, "Control", "Enter");
    await until("x and y swapped on disk", () => fs.readFileSync(path.join(swapDir, "x.txt"), "utf8") === "Y" && fs.readFileSync(path.join(swapDir, "y.txt"), "utf8") === "X");
    expect(JSON.stringify(found(swapDir)) === JSON.stringify(["x.txt", "y.txt", "z.txt"]) && fs.readFileSync(path.join(swapDir, "z.txt"), "utf8") === "Z", `swap folder ${found(swapDir)}`);
    await modalGone();
  });
}
