// The window's menus as a user opens them: the command bar's view options, sort and own menu, the
// background and entry menus, a search hit's menu and the status bar's bottom panel toggle.
import fs from "node:fs";
import path from "node:path";
import {
  check,
  click,
  expect,
  home,
  press,
  typeText,
  until,
  untilPane,
  windowHelpers,
} from "../harness.mjs";

export default async function windowMenus(t) {
  const { session } = t;
  const run = (script, ...args) => session.run(script, ...args);
  const { openTyped, selectEntry, openMenu, menuClosed, activeView } =
    windowHelpers(t);
  const dir = path.join(home, "menus-parts");
  fs.mkdirSync(path.join(dir, "Albums"), { recursive: true });
  fs.writeFileSync(path.join(dir, "notes.txt"), "notes\n");
  fs.writeFileSync(path.join(dir, "report.txt"), "report\n");

  const side = () =>
    run(
      `return document.querySelector('[data-testid^="pane-"][data-active="true"]')?.dataset.pane ?? null;`,
    );
  const inPane = async (selector) =>
    `[data-testid="pane-${await side()}"] ${selector}`;
  // The open menu's entries and headings, in order: "[x]" for a heading, "x ›" for a submenu.
  const menuTexts = () =>
    run(`
      const menu = document.querySelector('[data-testid="popup-menu"]');
      if (!menu) return null;
      return [...menu.querySelectorAll('[data-testid="menu-item"], [data-testid="menu-label"], [data-testid="menu-submenu"]')].map((e) =>
        e.dataset.testid === 'menu-label' ? '[' + e.textContent.trim() + ']' : e.dataset.testid === 'menu-submenu' ? (e.dataset.label ?? e.textContent.trim()) + ' ›' : e.dataset.label);
    `);
  const opened = (what) => until(what, menuTexts);
  // The menu of an entry, opened from the keyboard.
  const entryMenu = async (name) => {
    await selectEntry(name);
    await press(session, "Shift", "F10");
    return opened(`the menu of ${name}`);
  };
  const closeMenu = async () => {
    await press(session, "Escape");
    await menuClosed();
  };
  // Every wanted text appears, in this order.
  const inOrder = (items, want) => {
    let at = -1;
    for (const w of want) {
      const i = items.indexOf(w);
      expect(
        i > at,
        `${JSON.stringify(w)} out of place in ${JSON.stringify(items)}`,
      );
      at = i;
    }
  };

  await check(
    "the command bar's view options, sort and own menus list their entries",
    async () => {
      await openTyped(dir);
      await untilPane(
        session,
        "the folder shown",
        (p) => p.path === `local://${dir}` && p.count === 3,
      );
      await click(session, await inPane('[data-testid="view-button"]'));
      const view = await opened("the view options");
      inOrder(view, [
        "Icons",
        "List",
        "Compact",
        "Columns",
        "Show Hidden Files",
        "Show Thumbnails",
        "Status Bar",
        "[Command Bar]",
        "Top",
        "Bottom",
        "Hidden",
      ]);
      await closeMenu();
      await click(session, await inPane('[data-testid="sort-button"]'));
      const sort = await opened("the sort menu");
      expect(
        JSON.stringify(sort) ===
          JSON.stringify([
            "Name",
            "Size",
            "Type",
            "Modification Date",
            "Reversed Order",
            "Folders First",
          ]),
        `sort ${JSON.stringify(sort)}`,
      );
      await closeMenu();
      await run(
        `
      const bar = document.querySelector('[data-testid="pane-' + arguments[0] + '"] [data-testid="command-bar"]');
      const r = bar.getBoundingClientRect();
      const spacer = bar.querySelector('.command-bar__spacer')?.getBoundingClientRect() ?? r;
      bar.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: spacer.left + 2, clientY: r.top + r.height / 2 }));
    `,
        await side(),
      );
      const own = await opened("the command bar's own menu");
      expect(
        JSON.stringify(own) ===
          JSON.stringify(["[Command Bar]", "Top", "Bottom", "Hidden"]),
        `own ${JSON.stringify(own)}`,
      );
      await closeMenu();
    },
  );

  await check(
    "the background menu offers the panels and the tools; a folder's menu a new window, a terminal and cleaning",
    async () => {
      await activeView();
      await until("nothing selected", async () => {
        await press(session, "Escape");
        return (
          (await run(
            `return document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [aria-selected="true"]').length;`,
          )) === 0
        );
      });
      await click(session, await inPane('[data-testid="more-actions"]'));
      const background = await opened("the background menu");
      inOrder(background, [
        "New Folder",
        "Show Terminal Panel",
        "Show Info Panel",
        "View ›",
        "Sort ›",
        "Reload",
        "Tools ›",
        "Properties",
      ]);
      await closeMenu();
      const folder = await entryMenu("Albums");
      inOrder(folder, [
        "Open",
        "Open in New Tab",
        "Open in New Window",
        "Open in Other Pane",
        "Open in Terminal Here",
        "Compress…",
        "Clean Folder…",
        "Cut",
        "Properties",
      ]);
      await closeMenu();
      const doc = await entryMenu("notes.txt");
      inOrder(doc, [
        "Open",
        "Quick Preview",
        "Compress…",
        "Cut",
        "Rename…",
        "Move to Trash",
        "Properties",
      ]);
      expect(
        !doc.includes("Clean Folder…") && !doc.includes("Open in New Window"),
        `file menu ${JSON.stringify(doc)}`,
      );
      await closeMenu();
    },
  );

  await check(
    "during a search the sort and view buttons are disabled and a hit's menu opens its folder with it selected",
    async () => {
      await activeView();
      await press(session, "Control", "f");
      await until(
        "the search field focused",
        async () =>
          await run(`return document.activeElement?.tagName === 'INPUT';`),
      );
      await typeText(session, "report");
      const buttons = () =>
        run(`
        const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
        return ['sort-button', 'view-button'].map((id) => pane.querySelector('[data-testid="' + id + '"]')?.disabled ?? null);
      `);
      await until(
        "the sort and view buttons disabled",
        async () => JSON.stringify(await buttons()) === "[true,true]",
      );
      const hit = `local://${dir}/report.txt`;
      await until("the hit for report.txt", () =>
        run(
          `return !!document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="search-hit"][data-path="' + CSS.escape(arguments[0]) + '"]');`,
          hit,
        ),
      );
      await run(
        `
      const el = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="search-hit"][data-path="' + CSS.escape(arguments[0]) + '"]');
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 10, clientY: r.top + r.height / 2 }));
    `,
        hit,
      );
      const menu = await opened("the hit's menu");
      expect(
        menu[0] === "Open Containing Folder",
        `hit menu ${JSON.stringify(menu)}`,
      );
      await click(
        session,
        '[data-testid="popup-menu"] [data-testid="menu-item"][data-label="Open Containing Folder"]',
      );
      await menuClosed();
      await untilPane(
        session,
        "the hit's folder with the hit selected",
        (p) =>
          p.path === `local://${dir}` &&
          p.selected.length === 1 &&
          p.selected[0] === "report.txt",
      );
      await until(
        "the sort and view buttons enabled",
        async () => JSON.stringify(await buttons()) === "[false,false]",
      );
    },
  );

  await check(
    "the status bar's Bottom panel button shows the panel above the status bar and hides it again",
    async () => {
      const toggle = await inPane('[data-testid="bottom-panel-toggle"]');
      const state = () =>
        run(`
        const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
        const panel = pane.querySelector('[data-testid="bottom-panel"]');
        const status = pane.querySelector('[data-testid="statusbar"]');
        const button = pane.querySelector('[data-testid="bottom-panel-toggle"]');
        return {
          pressed: button?.getAttribute('aria-pressed'),
          panel: !!panel,
          above: !!panel && !!status && !!(panel.compareDocumentPosition(status) & Node.DOCUMENT_POSITION_FOLLOWING),
        };
      `);
      expect(
        (await state()).pressed === "false",
        `before ${JSON.stringify(await state())}`,
      );
      await click(session, toggle);
      const shown = await until("the bottom panel shown", async () => {
        const s = await state();
        return s.panel && s.pressed === "true" ? s : null;
      });
      expect(
        shown.above,
        `panel not above the status bar: ${JSON.stringify(shown)}`,
      );
      await click(session, toggle);
      await until("the bottom panel hidden", async () => {
        const s = await state();
        return !s.panel && s.pressed === "false";
      });
    },
  );
}
