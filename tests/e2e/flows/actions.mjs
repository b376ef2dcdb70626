// The window's actions: the command palette opened by its shortcut, the menus of entries by a right
// click, Shift+F10 and the Menu key, and the batch rename dialog over 1,000 files with its undo.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { check, click, env, expect, here, home, press, sleep, trashList, typeText, until, untilPane, untilTaken, windowHelpers } from "../harness.mjs";

const F6 = "\uE036";

// What `find` lists in a folder: its entries' names, sorted.
function found(dir) {
  const r = spawnSync("find", [dir, "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\\n"], { encoding: "utf8" });
  return r.stdout.split("\n").filter(Boolean).sort();
}

export default async function actions(t) {
  const { session } = t;
  const run = (script, ...args) => t.session.run(script, ...args);
  const { activeView, openTyped, openMenu, menuClosed, selectEntry, editor, openConfirmation, closedConfirmation } =
    windowHelpers(t);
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
          // A key of the X keyboard the window never took up (no menu came) is pressed again.
          await untilTaken("a menu by the Menu key", menuKey, openMenu);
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
  // The dialog puts the keyboard in its first rule's field a moment after it opens, which can take
  // the keys of a field focused before then: the text is typed again until the field holds it.
  const typeInto = async (selector, text) => {
    await until(`${text} typed into ${selector}`, async () => {
      await run(`document.querySelector(arguments[0]).focus(); document.querySelector(arguments[0]).select?.();`, selector);
      await typeText(session, text);
      await sleep(100);
      return run(`return document.querySelector(arguments[0]).value === arguments[1];`, selector, text);
    });
  };
  // The rows of the preview drawn at the start, the middle and the end of the list: old name → new name.
  // At each place the rows are read once the row of `wanted` there is drawn.
  const previewRows = () =>
    session.runAsync(
      `
      const [wanted, done] = arguments;
      (async () => {
        const list = document.querySelector('[data-testid="batch-list"]');
        const seen = {};
        for (const [at, name] of [[0, wanted[0]], [0.5, wanted[1]], [1, wanted[2]]]) {
          list.scrollTop = at * (list.scrollHeight - list.clientHeight);
          const rows = () => [...list.querySelectorAll('[data-testid="batch-row"]')];
          for (let i = 0; i < 300 && !rows().some((row) => row.dataset.old === name); i++) await new Promise((r) => setTimeout(r, 100));
          for (const row of rows()) seen[row.dataset.old] = [row.dataset.new, row.dataset.problem];
        }
        list.scrollTop = 0;
        done(seen);
      })();
    `,
      ["img_0001.jpg", "img_0500.jpg", "img_1000.jpg"],
    );

  await check("batch rename: 1,000 files with a counter and a case change; the preview is what lands on disk; one undo", async () => {
    await openTyped(batchDir);
    await untilPane(session, "the batch folder", (p) => p.path === `local://${batchDir}` && p.count === 1000 && p.focusInView);
    await press(session, "Control", "a");
    await untilPane(session, "all 1,000 selected", (p) => /^1,000 .*selected/.test(p.status ?? ""));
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

  // ---- the command bar ----------------------------------------------------------------------------
  const barDir = path.join(home, "bar");
  const barDest = path.join(home, "bar-dest");
  const packed = path.join(home, "bar-packed");
  for (const d of [barDir, barDest, packed]) fs.mkdirSync(d, { recursive: true });
  for (const f of ["a.txt", "b.txt"]) fs.writeFileSync(path.join(barDir, f), `${f}\n`);
  fs.writeFileSync(path.join(packed, "inner.txt"), "inner\n");
  const zipped = spawnSync("bsdtar", ["-a", "-cf", path.join(barDir, "c.zip"), "inner.txt"], { cwd: packed });
  expect(zipped.status === 0, `bsdtar ended with ${zipped.status}: ${zipped.stderr}`);
  // The buttons of a pane's command bar: [id, label, disabled].
  const bar = (side) =>
    run(
      `return [...document.querySelectorAll('[data-testid="pane-' + arguments[0] + '"] [data-testid="command-bar"] [data-testid^="bar-"]')].map((b) => [b.dataset.testid.slice(4), b.getAttribute('aria-label'), b.getAttribute('aria-disabled') === 'true']);`,
      side,
    );
  const barIds = async (side) => (await bar(side)).map(([id]) => id);
  const dividers = (side) =>
    run(`return document.querySelectorAll('[data-testid="pane-' + arguments[0] + '"] .command-bar__divider').length;`, side);
  const activeSide = () => run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]')?.dataset.pane ?? null;`);
  const clickBar = async (id) => {
    const side = await activeSide();
    const button = await until(`the bar's ${id} button enabled`, async () => (await bar(side)).find(([b, , off]) => b === id && !off));
    await click(session, `[data-testid="pane-${side}"] [data-testid="bar-${id}"]`);
    return button;
  };
  const twoPanes = () => run(`return !!document.querySelector('[data-testid="pane-left"]') && !!document.querySelector('[data-testid="pane-right"]');`);

  await check("command bar: New makes a folder, Rename, Extract Here and Trash act on the selection; find agrees", async () => {
    await openTyped(barDir);
    await untilPane(session, "the bar folder", (p) => p.path === `local://${barDir}` && p.count === 3 && p.focusInView);
    await press(session, "Escape");
    const idle = await until("the bar with nothing selected", async () => {
      const b = await bar(await activeSide());
      return b.some(([id]) => id === "new") && !b.some(([id]) => id === "preview") ? b : null;
    });
    expect(
      JSON.stringify(idle.map(([id, , off]) => `${id}${off ? " off" : ""}`)) ===
        JSON.stringify(["new", "paste", "cut off", "copy off", "rename off", "trash off"]),
      `bar ${JSON.stringify(idle)}`,
    );
    await clickBar("new");
    await until("the New menu", async () => (await openMenu())?.some(([l]) => l === "New Folder"));
    await click(session, '[data-testid="popup-menu"] [data-testid="menu-item"][data-label="New Folder"]');
    await until("the name editor on the new folder", async () => (await editor())?.entry === "Untitled Folder");
    await typeText(session, "made");
    await press(session, "Enter");
    await until("made on disk", () => found(barDir).includes("made") && fs.statSync(path.join(barDir, "made")).isDirectory());

    await selectEntry("a.txt");
    await clickBar("rename");
    await until("the name editor on a.txt", async () => (await editor())?.entry === "a.txt");
    await typeText(session, "renamed");
    await press(session, "Enter");
    await until("a.txt renamed on disk", () => found(barDir).includes("renamed.txt") && !found(barDir).includes("a.txt"));

    await selectEntry("c.zip");
    const [, label] = await clickBar("typeAction");
    expect(label === "Extract Here", `type action ${label}`);
    await until("inner.txt extracted next to the archive", () => found(barDir).includes("inner.txt"));
    expect(fs.readFileSync(path.join(barDir, "inner.txt"), "utf8") === "inner\n", "the extracted file differs");

    await selectEntry("b.txt");
    await clickBar("trash");
    await openConfirmation("the trash confirmation");
    await press(session, "Enter");
    await closedConfirmation();
    await until("b.txt in the trash", async () => !found(barDir).includes("b.txt") && (await trashList()).some((p) => p.endsWith("/bar/b.txt")));
  });

  await check("command bar: Copy and Move to Right in split view; a narrow pane hides priority 3, then 2 and the dividers", async () => {
    const wasSplit = await twoPanes();
    if (!wasSplit) {
      await activeView();
      await press(session, "F3");
      await until("split view", twoPanes);
    }
    if ((await activeSide()) !== "right") {
      await press(session, "Control", F6);
      await until("the right pane active", async () => (await activeSide()) === "right");
    }
    await openTyped(barDest);
    await untilPane(session, "the destination on the right", (p) => p.path === `local://${barDest}` && p.focusInView);
    await press(session, "Control", F6);
    await until("the left pane active", async () => (await activeSide()) === "left");
    await openTyped(barDir);
    await untilPane(session, "the bar folder on the left", (p) => p.path === `local://${barDir}` && p.focusInView);

    await selectEntry("renamed.txt");
    const [, copyLabel] = await clickBar("copyToOtherPane");
    expect(copyLabel === "Copy to Right", `copy button ${copyLabel}`);
    await until("renamed.txt copied", () => found(barDest).includes("renamed.txt") && found(barDir).includes("renamed.txt"));
    expect(fs.readFileSync(path.join(barDest, "renamed.txt"), "utf8") === "a.txt\n", "the copy differs");
    await activeView();
    await selectEntry("inner.txt");
    await clickBar("moveToOtherPane");
    await until("inner.txt moved", () => found(barDest).includes("inner.txt") && !found(barDir).includes("inner.txt"));

    // The left pane squeezed to a width: the bar keeps what its priorities allow.
    await activeView();
    await selectEntry("c.zip");
    const squeeze = (columns) => run(`document.querySelector('[data-testid="panes"]').style.gridTemplateColumns = arguments[0];`, columns);
    const columns = await run(`return document.querySelector('[data-testid="panes"]').style.gridTemplateColumns;`);
    const all = await until("every button of the selection", async () => {
      const ids = await barIds("left");
      return ids.includes("preview") && ids.includes("moveToOtherPane") ? ids : null;
    });
    expect(all.includes("typeAction") && all.includes("copyToOtherPane"), `bar ${all}`);
    await squeeze("450px auto 1fr");
    const mid = await until("Preview and Move hidden at 450 px", async () => {
      const ids = await barIds("left");
      return !ids.includes("preview") && !ids.includes("moveToOtherPane") ? ids : null;
    });
    expect(["copyToOtherPane", "cut", "rename", "typeAction"].every((id) => mid.includes(id)), `bar at 450 px ${mid}`);
    expect((await dividers("left")) > 0, "no dividers at 450 px");
    await squeeze("400px auto 1fr");
    await until("only priority 1 at 400 px, without dividers", async () =>
      JSON.stringify(await barIds("left")) === JSON.stringify(["new", "paste", "copy", "trash"]) && (await dividers("left")) === 0,
    );
    await squeeze(columns);
    await until("every button back", async () => (await barIds("left")).includes("preview"));
    if (!wasSplit) {
      await activeView();
      await press(session, "F3");
      await until("one pane again", async () => !(await twoPanes()));
    }
  });

  await check("batch rename: part of a name selected in the inspector goes into a replace rule for all names", async () => {
    await openTyped(barDest);
    await untilPane(session, "the two moved files", (p) => p.path === `local://${barDest}` && p.count === 2 && p.focusInView);
    await press(session, "Control", "a");
    await untilPane(session, "both selected", (p) => p.selected.length === 2);
    await press(session, "Control", "F2");
    await until("the dialog's inspector on inner.txt", () =>
      run(`return document.querySelector('[data-testid="batch-current"]')?.textContent === 'inner.txt';`),
    );
    expect(await run(`return !!document.querySelector('[data-testid="batch-hint"]');`), "no hint before a selection");
    // The mouse's selection of "inner" in the whole current name.
    await run(`
      const el = document.querySelector('[data-testid="batch-current"]');
      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      const at = (offset) => {
        for (let n = walk.nextNode(), seen = 0; n; seen += n.length, n = walk.nextNode())
          if (offset <= seen + n.length) return [n, offset - seen];
      };
      const [a, ao] = at(0);
      walk.currentNode = el;
      const [b, bo] = at(5);
      document.getSelection().setBaseAndExtent(a, ao, b, bo);
    `);
    await until("the selection offered", () =>
      run(`return document.querySelector('[data-testid="batch-picked"]')?.textContent.includes('inner');`),
    );
    await click(session, '[data-testid="batch-replace-all"]');
    await until("a replace rule finds “inner” and the preview drops it", () =>
      run(`
        const finds = [...document.querySelectorAll('[data-testid="batch-rules"] input[placeholder="Text to find"]')].map((i) => i.value);
        const row = [...document.querySelectorAll('[data-testid="batch-row"]')].find((r) => r.dataset.old === 'inner.txt');
        return finds.includes('inner') && !!row && !/inner/i.test(row.dataset.new);
      `),
    );
    // The new rule takes the focus a moment later; Escape is the dialog's once it has.
    await until("the new rule focused", () =>
      run(`return !!document.activeElement?.closest('[data-testid="batch-rules"]');`),
    );
    await press(session, "Escape");
    await modalGone();
    expect(JSON.stringify(found(barDest)) === JSON.stringify(["inner.txt", "renamed.txt"]), `on disk ${found(barDest)}`);
  });
}
