// The keyboard is never lost: after a search closes (Escape, "Close search", a zip hit opened), a dialog
// closes (Open With's Cancel, the library's Escape, a workspace's "Create and Switch") or the quick view
// flips on while one of its buttons had the focus, the arrow keys move the cursor again; Ctrl+F in an
// open search gives its field the focus.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { activePane, check, click, expect, press, sleep, typeText, until, untilPane, windowHelpers, work } from "../harness.mjs";

export default async function keyboardKept(t) {
  const { session } = t;
  const h = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const dir = path.join(work, "keyboard");
  fs.mkdirSync(dir, { recursive: true });
  const names = [];
  for (let i = 1; i <= 9; i++) {
    const name = `note-${i}.txt`;
    fs.writeFileSync(path.join(dir, name), `note ${i}\n`);
    names.push(name);
  }
  const packed = path.join(work, "keyboard-packed");
  fs.mkdirSync(packed, { recursive: true });
  for (const n of ["one.txt", "two.txt", "three.txt"]) fs.writeFileSync(path.join(packed, n), n);
  const zipped = spawnSync("bsdtar", ["-a", "-cf", path.join(dir, "pack.zip"), "one.txt", "two.txt", "three.txt"], { cwd: packed });
  expect(zipped.status === 0, `bsdtar: ${zipped.stderr}`);
  const field = '[data-testid^="pane-"][data-active="true"] input[data-testid="search-field"]';
  const searchShown = () => run(`return !!document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="search-view"]');`);
  const focused = () =>
    run(`const a = document.activeElement; return a ? [a.tagName, a.dataset?.testid ?? '', a.className].join(' ') : null;`);
  const menuItem = (label) => `[data-testid="popup-menu"] [data-testid="menu-item"][data-label="${label}"]`;

  // Opens a search by name from the view and types its text.
  const search = async (text) => {
    await h.activeView();
    await press(session, "Control", "f");
    await until("the search field focused", async () => (await h.focusedTestId()) === "search-field");
    await typeText(session, text);
  };
  const searchClosed = () => until("the search closed", async () => !(await searchShown()));
  // The cursor's entry after the arrow key, checked against the one before it.
  const arrowMoves = async (what) => {
    const before = (await h.restingPane()).cursor;
    await press(session, "ArrowRight");
    await untilPane(session, `${what}: ArrowRight moves the cursor from ${before}`, (p) => p.cursor !== null && p.cursor !== before, 15_000).catch(
      async (e) => {
        throw new Error(`${e.message}; the focus is on ${await focused()}`);
      },
    );
  };

  const steps = [
    [
      "Escape in the search field",
      async () => {
        await search("note");
        await press(session, "Escape");
        await searchClosed();
      },
    ],
    [
      "Close search",
      async () => {
        await search("note");
        await click(session, '[data-testid^="pane-"][data-active="true"] [data-testid="close-search"]');
        await searchClosed();
      },
    ],
    [
      "Ctrl+F in an open search, then Escape",
      async () => {
        await search("note");
        // The results take the focus; Ctrl+F gives it back to the field, as opening the search does.
        await press(session, "ArrowDown");
        await until("the results focused", () => run(`return !!document.activeElement?.closest('[data-testid="search-results"]');`));
        await press(session, "Control", "f");
        await until("the search field focused again", async () => (await h.focusedTestId()) === "search-field").catch(async (e) => {
          throw new Error(`${e.message}; the focus is on ${await focused()}`);
        });
        await press(session, "Escape");
        await searchClosed();
      },
    ],
    [
      "opening a zip hit of a search",
      async () => {
        await search("pack");
        const hit = '[data-testid^="pane-"][data-active="true"] [data-testid="search-hit"][data-path$="/pack.zip"]';
        await until("the archive's hit", () => run(`return !!document.querySelector(arguments[0]) || null;`, hit));
        await run(`document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, detail: 2 }));`, hit);
        await untilPane(session, "the archive in the tab", (p) => p.path === `zip://${dir}/pack.zip::/` && p.drawn === 3);
      },
      async () => {
        await press(session, "Alt", "ArrowLeft");
        await untilPane(session, "back in the folder", (p) => p.path === `local://${dir}` && p.drawn === 10);
      },
    ],
    [
      "Open With, Other Application…, Cancel",
      async () => {
        await run(`
          const el = [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="entry"]')].find((e) => e.dataset.name === 'note-1.txt');
          const r = el.getBoundingClientRect();
          el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: r.left + 5, clientY: r.top + 5 }));`);
        await until("Other Application… picked", () =>
          run(`
            const s = [...document.querySelectorAll('[data-testid="menu-submenu"]')].find((e) => e.dataset.label === 'Open With');
            if (!s) return null;
            s.dispatchEvent(new MouseEvent('mouseenter', { bubbles: true }));
            s.click();
            const other = [...document.querySelectorAll('[data-testid="menu-item"]')].find((e) => e.dataset.label === 'Other Application…');
            if (!other) return null;
            other.click();
            return true;`),
        );
        await until("the Open With dialog", () => run(`return !!document.querySelector('[data-testid="open-with-cancel"]');`));
        await click(session, '[data-testid="open-with-cancel"]');
        await until("the dialog closed", () => run(`return !document.querySelector('[data-testid="open-with-dialog"]');`));
      },
    ],
    [
      "the library dialog closed with Escape",
      async () => {
        await h.activeView();
        await press(session, "Control", "Alt", "s");
        await until("the library dialog", () => run(`return !!document.querySelector('[data-testid="library-dialog"]');`));
        await press(session, "Escape");
        await until("the dialog closed", () => run(`return !document.querySelector('[data-testid="library-dialog"]');`));
      },
    ],
    [
      "the quick view flipped on while its Edit button had the focus",
      async () => {
        await press(session, "Space");
        const edit = '[data-testid="quick-view"] .quick-view__shown button[title="Edit this file"], .quick-view__shown button[title="Edit this file"]';
        await until("the quick view's Edit button", () => run(`const b = document.querySelector(arguments[0]); b?.focus(); return !!b && document.activeElement === b;`, edit));
        const first = (await h.restingPane()).cursor;
        await press(session, "ArrowRight");
        await untilPane(session, "the quick view on the next entry", (p) => p.cursor !== first);
        await until("the next entry shown", () =>
          run(`return document.querySelector('.mantine-Modal-title')?.textContent === arguments[0] || null;`, names[names.indexOf(first) + 1]),
        );
      },
      async () => {
        await press(session, "Escape");
        await until("the quick view closed", () => run(`return !document.querySelector('.quick-view__stage');`));
      },
    ],
    [
      "Create and Switch of a new workspace",
      async () => {
        await click(session, '[data-testid="main-menu"]');
        await until("the main menu", () => run(`return !!document.querySelector(arguments[0]);`, menuItem("Create Workspace\u2026")));
        await click(session, menuItem("Create Workspace\u2026"));
        await until("the New Workspace dialog", () => run(`return !!document.querySelector('[data-testid="workspace-name"]');`));
        await run(`document.querySelector('[data-testid="workspace-name"]').focus();`);
        await typeText(session, "Keys");
        await click(session, '[data-testid="workspace-create"]');
        await until("the chip of Keys", () =>
          run(`return document.querySelector('[data-testid="workspace-chip"]')?.getAttribute('aria-label') === 'Workspace: Keys. Switch workspace' || null;`),
        );
        await until("the dialog closed", () => run(`return !document.querySelector('[data-testid="workspace-name"]');`));
      },
    ],
  ];

  // Each step starts in the folder's icons, with no dialog and no search left by the step before.
  const ready = async () => {
    for (let i = 0; i < 3 && (await run(`return !!document.querySelector('[role="dialog"]');`)); i++) {
      await press(session, "Escape");
      await sleep(300);
    }
    if (await searchShown()) {
      await run(`document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="close-search"]')?.click();`);
      await searchClosed();
    }
    if ((await activePane(session)).path !== `local://${dir}`) {
      await h.openTyped(dir);
      await untilPane(session, "the folder", (p) => p.path === `local://${dir}`);
    }
    if ((await activePane(session)).mode !== "grid") {
      await h.activeView();
      await press(session, "Control", "1");
    }
    await untilPane(session, "the icons of the folder", (p) => p.mode === "grid" && p.drawn === 10);
    await h.selectEntry("note-1.txt");
  };
  for (const [what, act, after] of steps) {
    await check(`the keyboard is kept: after ${what}, ArrowRight moves the cursor`, async () => {
      await ready();
      await act();
      await arrowMoves(what);
      if (after) await after();
    });
  }
}
