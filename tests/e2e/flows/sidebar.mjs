// The sidebar and the folder tree: places and roots, a large folder expanded, bookmarks added from the
// keyboard and renamed through their menu and the prompt.
import fs from "node:fs";
import path from "node:path";
import {
  check,
  click,
  expect,
  home,
  ipc,
  press,
  readSettings,
  sleep,
  typeText,
  until,
  untilPane,
  windowHelpers,
} from "../harness.mjs";

export default async function sidebar(t) {
  const { session } = t;
  const { activeView, focusedTestId, openTyped } = windowHelpers(t);
  await check("the sidebar lists the places and roots of the sidebar command and opens one", async () => {
    const data = (await ipc(session, "sidebar")).body;
    const shown = await until("the sidebar's rows", () =>
      session.run(`
        const rows = [...document.querySelectorAll('[data-testid="bookmark"], [data-testid="sidebar-item"]')].map((r) => r.dataset.path);
        return rows.length > 0 ? rows : null;
      `),
    );
    const places = data.places.map((p) => p.path).filter((p) => p !== "network:///" && p !== "computer:///");
    for (const p of places) expect(shown.includes(p), `place ${p} not shown (${shown})`);
    const local = data.devices.find((d) => d.kind === "local");
    for (const r of local?.roots ?? []) expect(shown.includes(r.path), `root ${r.path} not shown (${shown})`);
    const root = (local?.roots ?? []).find((r) => r.kind === "root")?.path ?? places[0];
    await click(session, `[data-testid="sidebar"] [data-path="${root}"]`);
    await untilPane(session, `${root} opened from the sidebar`, (p) => p.path === root);
  });

  await check("the folder tree expands a folder of 500 subfolders", async () => {
    const many = path.join(home, "many");
    fs.mkdirSync(many);
    for (let i = 0; i < 500; i++) fs.mkdirSync(path.join(many, `d${String(i).padStart(3, "0")}`));
    await activeView();
    await press(session, "Control", "l");
    await until("the location entry focused", async () => (await focusedTestId()) === "path-input");
    await typeText(session, home);
    await press(session, "Enter");
    await untilPane(session, "the home folder", (p) => p.path === `local://${home}`);
    const node = `[data-testid="tree-node"][data-path="local://${many}"]`;
    await until("many in the tree", () => session.run(`return !!document.querySelector(arguments[0]);`, node));
    await session.run(`document.querySelector(arguments[0]).querySelector('[data-testid="tree-toggle"]').click();`, node);
    const shown = await until("the 500 subfolders", async () => {
      const r = await session.run(
        `
        const rows = [...document.querySelectorAll('[data-testid="tree-node"]')].filter((n) => n.dataset.path.startsWith(arguments[0]));
        const tree = document.querySelector('[data-testid="folder-tree"]');
        tree.scrollTop = tree.scrollHeight;
        return { rows: rows.length, names: rows.map((n) => n.dataset.path.split('/').pop()), expanded: document.querySelector(arguments[1])?.dataset.expanded };
      `,
        `local://${many}/`,
        node,
      );
      return r.rows > 0 && r.names.includes("d499") ? r : null;
    });
    expect(shown.expanded === "true", `expanded ${shown.expanded}`);
  });

  const projects = path.join(home, "Projects");
  fs.mkdirSync(projects);
  const projectsLocation = `local://${projects}`;
  const bookmarkRow = `[data-testid="bookmark"][data-path="${projectsLocation}"]`;
  const placesSetting = () => readSettings()?.sidebarPlaces ?? null;

  await check("keyboard: the bookmark shortcut adds the folder to the sidebar and settings.json; the sidebar opens it", async () => {
    await openTyped(projects);
    await untilPane(session, "Projects opened", (p) => p.path === projectsLocation && p.focusInView);
    expect(!(await session.run(`return !!document.querySelector(arguments[0]);`, bookmarkRow)), "Projects is a bookmark already");
    // Ctrl+D: the `bookmark` action of the default keymap.
    await press(session, "Control", "d");
    await until("the Projects bookmark in the sidebar", () => session.run(`return !!document.querySelector(arguments[0]);`, bookmarkRow));
    const places = await until("settings.json with the Projects bookmark", () => {
      const s = placesSetting();
      return s?.folders?.some((f) => f.path === projectsLocation) ? s : null;
    });
    const folder = places.folders.find((f) => f.path === projectsLocation);
    expect(folder.name === "Projects", `the bookmark is stored as ${JSON.stringify(folder)}`);
    const toggle = await session.run(`const b = document.querySelector('[data-testid="path-bookmark"]'); return b ? [b.getAttribute('aria-label'), b.getAttribute('aria-pressed')] : null;`);
    expect(JSON.stringify(toggle) === JSON.stringify(["Remove from Bookmarks", "true"]), `the path bar's bookmark button ${JSON.stringify(toggle)}`);
    // Elsewhere, a click on the bookmark opens the folder.
    await openTyped(home);
    await untilPane(session, "the home folder", (p) => p.path === `local://${home}`);
    await click(session, bookmarkRow);
    await untilPane(session, "Projects opened from its bookmark", (p) => p.path === projectsLocation);
  });

  await check("keyboard: renaming a bookmark through its menu and prompt; Escape cancels a second rename", async () => {
    const label = () => session.run(`return document.querySelector(arguments[0])?.textContent ?? null;`, bookmarkRow);
    const menuItems = () =>
      session.run(`return [...document.querySelectorAll('[data-testid="popup-menu"] [data-testid="menu-item"]')].map((i) => [i.dataset.label, i.dataset.active]);`);
    const promptShown = () => session.run(`return !!document.querySelector('[data-testid="prompt-input"]');`);
    const rename = async (text, finish) => {
      await session.run(`document.querySelector(arguments[0]).focus();`, bookmarkRow);
      await press(session, "Shift", "F10");
      await until("the bookmark's menu", async () => (await menuItems()).length > 0);
      // Type-ahead: "r" goes from "Open" to the first entry starting with it.
      await press(session, "r");
      const items = await until("Rename… active", async () => {
        const list = await menuItems();
        return list.some(([l, a]) => l === "Rename\u2026" && a === "true") ? list : null;
      });
      expect(items.some(([l]) => l === "Remove from Bookmarks"), `menu ${JSON.stringify(items)}`);
      await press(session, "Enter");
      const dialog = await until("the prompt with its text selected", () =>
        session.run(`
          const input = document.querySelector('[data-testid="prompt-input"]');
          // Focus comes first, the selection of the whole name a moment later.
          if (!input || document.activeElement !== input || input.selectionStart !== 0 || input.selectionEnd !== input.value.length) return null;
          const box = input.closest('[role="dialog"]');
          return { value: input.value, start: input.selectionStart, title: box?.querySelector('h2, .mantine-Modal-title')?.textContent ?? null, label: box?.querySelector('label')?.textContent ?? null };
        `),
      );
      expect(dialog.title === "Rename Shortcut" && dialog.label === "Display name", `prompt ${JSON.stringify(dialog)}`);
      await typeText(session, text);
      await press(session, finish);
      await until("the prompt closed", async () => !(await promptShown()));
      return dialog.value;
    };

    const first = await rename("Work", "Enter");
    expect(first === "Projects", `the prompt started with ${first}`);
    await until("the bookmark named Work", async () => (await label()) === "Work");
    await until("settings.json with the name Work", () => placesSetting()?.names?.[projectsLocation] === "Work");

    const before = JSON.stringify(placesSetting());
    const second = await rename("Other", "Escape");
    expect(second === "Work", `the second prompt started with ${second}`);
    await sleep(1500);
    expect((await label()) === "Work", `the bookmark is named ${await label()} after Escape`);
    expect(JSON.stringify(placesSetting()) === before, `settings.json changed after Escape: ${JSON.stringify(placesSetting())}`);
  });

  await check("a built-in bookmark removed through its menu comes back through the menu of the Bookmarks header", async () => {
    const data = (await ipc(session, "sidebar")).body;
    const place = data.places.find((p) => p.path !== "network:///" && p.path !== "computer:///" && p.kind !== "trash");
    expect(place, `no built-in place among ${JSON.stringify(data.places)}`);
    const row = `[data-testid="bookmark"][data-path="${place.path}"]`;
    const shown = () => session.run(`return !!document.querySelector(arguments[0]);`, row);
    const hidden = () => placesSetting()?.hidden ?? [];
    // A right click, as the browser sends it, at the middle of the element.
    const rightClick = (selector) =>
      session.run(
        `
        const el = document.querySelector(arguments[0]);
        const r = el.getBoundingClientRect();
        el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
      `,
        selector,
      );
    const entries = () =>
      session.run(`
        const menu = document.querySelector('[data-testid="popup-menu"]');
        return menu ? [...menu.querySelectorAll('[data-testid="menu-item"], [data-testid="menu-submenu"]')].map((i) => [i.dataset.label, i.getAttribute('aria-disabled') === 'true']) : null;
      `);

    await until(`the bookmark ${place.name}`, shown);
    await rightClick(row);
    await until("the bookmark's menu", async () => (await entries())?.some(([l]) => l === "Remove from Bookmarks") || null);
    await click(session, '[data-testid="popup-menu"] [data-testid="menu-item"][data-label="Remove from Bookmarks"]');
    await until(`${place.name} gone from the sidebar and hidden in settings.json`, async () => (!(await shown()) && hidden().includes(place.path)) || null);

    // The header's label, not a margin of the section, takes the right click.
    await rightClick('[data-testid="sidebar-section-toggle"][data-section="places"]');
    const menu = await until("the Bookmarks section's menu", entries).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await entries())}`);
    });
    expect(
      JSON.stringify(menu) === JSON.stringify([["Show Hidden", false], ["Restore Defaults", false]]),
      `the section's menu ${JSON.stringify(menu)}`,
    );
    await click(session, '[data-testid="menu-submenu"][data-label="Show Hidden"]');
    const item = `[data-testid="popup-submenu"] [data-testid="menu-item"][data-label="${place.name}"]`;
    await until(`${place.name} among the hidden bookmarks`, () => session.run(`return !!document.querySelector(arguments[0]);`, item));
    await click(session, item);
    await until(`${place.name} back in the sidebar and no longer hidden`, async () => ((await shown()) && !hidden().includes(place.path)) || null);
  });
}
