// Preferences changed in the window reach settings.json; the Preferences dialog changes them, finds
// them and edits shortcuts, which reach keymaps.json.
import fs from "node:fs";
import path from "node:path";
import {
  check,
  click,
  configHome,
  expect,
  press,
  readSettings,
  typeText,
  until,
  windowHelpers,
} from "../harness.mjs";

function readKeymaps() {
  try {
    return JSON.parse(fs.readFileSync(path.join(configHome, "tovrel", "keymaps.json"), "utf8"));
  } catch {
    return null;
  }
}

export default async function preferences(t) {
  const { session } = t;
  const { activeView } = windowHelpers(t);
  await check("preferences changed in the window persist in settings.json", async () => {
    // Ctrl+H shows hidden files; F9 hides the sidebar and shows it again.
    await activeView();
    await press(session, "Control", "h");
    await until("settings.json with showHidden", () => readSettings()?.showHidden === true);
    await press(session, "F9");
    await until("the sidebar hidden", () => session.run(`return !document.querySelector('[data-testid="sidebar"]');`));
    await press(session, "F9");
    await until("the sidebar shown", () => session.run(`return !!document.querySelector('[data-testid="sidebar"]');`));
    await activeView();
    await press(session, "Control", "h");
    await until("settings.json without showHidden", () => readSettings()?.showHidden === false);
  });

  const shown = (selector) => session.run(`return !!document.querySelector(arguments[0]);`, selector);
  const dialogOpen = () => shown('[data-testid="settings-page"], [data-testid="settings-search-results"]');
  const rowKeys = () =>
    session.run(`return [...document.querySelectorAll('[data-testid="setting-row"]')].map((r) => r.dataset.key);`);

  await check("the Preferences dialog changes a setting at once and keeps it in settings.json", async () => {
    // Opened by its shortcut, on its first page.
    await activeView();
    await press(session, "Control", ",");
    await until("the Preferences dialog", dialogOpen);
    expect(await shown('[data-testid="settings-page"][data-page="general"]'), "not on the General page");
    await click(session, '[data-testid="settings-tab"][data-page="layout"]');
    await until("the Layout page", () => shown('[data-testid="settings-page"][data-page="layout"]'));
    expect(await shown('[data-testid="statusbar"]'), "no status bar to begin with");
    await click(session, '[data-testid="setting-row"][data-key="statusBar"] .mantine-Switch-track');
    await until("the status bar hidden", async () => !(await shown('[data-testid="statusbar"]')));
    await until("settings.json without the status bar", () => readSettings()?.statusBar === false);
    // The changed row offers its default back.
    await click(session, '[data-testid="setting-row"][data-key="statusBar"] [data-testid="setting-restore"]');
    await until("the status bar shown again", () => shown('[data-testid="statusbar"]'));
    await until("settings.json with the status bar", () => readSettings()?.statusBar === true);

    // The search: the words of a description find its setting alone; nothing found says so.
    await click(session, '[data-testid="settings-search"]');
    await typeText(session, "grep");
    await until("only the host tools setting", async () => JSON.stringify(await rowKeys()) === '["searchHostTools"]');
    await press(session, "Escape");
    await until("the search cleared", () => shown('[data-testid="settings-page"][data-page="layout"]'));
    expect(await dialogOpen(), "Escape in the search field closed the dialog");
    await typeText(session, "zebra");
    await until("no match", () => shown('[data-testid="settings-no-match"]'));
    await press(session, "Escape");
    await press(session, "Escape");
    await until("the dialog closed", async () => !(await dialogOpen()));
  });

  await check("the shortcut editor records a shortcut, saves it to keymaps.json and the key runs its action", async () => {
    // Opened from the main menu's "Keyboard Shortcuts", on the Keyboard page.
    await click(session, '[data-testid="main-menu"]');
    await click(session, '[data-testid="menu-item"][data-label="Keyboard Shortcuts"]');
    await until("the Keyboard page", () => shown('[data-testid="settings-page"][data-page="keyboard"]'));
    const row = '[data-testid="shortcut-row"][data-action="showHidden"]';
    await click(session, `${row} button`);
    await click(session, `${row} [aria-label="Record shortcut"]`);
    await until("recording", () => shown(`${row} [aria-label="Cancel recording"]`));
    // Ctrl+T is New tab's: reported, and saving is refused.
    await press(session, "Control", "t");
    await until("the conflict", () => shown(`${row} [data-testid="shortcut-conflict"]`));
    const saveDisabled = () =>
      session.run(
        `return [...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent === 'Save shortcut')?.disabled;`,
        row,
      );
    expect((await saveDisabled()) === true, "Save shortcut enabled despite the conflict");
    // Escape is recorded too, and does not close the dialog while recording.
    await click(session, `${row} [aria-label="Record shortcut"]`);
    await until("recording", () => shown(`${row} [aria-label="Cancel recording"]`));
    await press(session, "Escape");
    await until("Escape recorded as a conflict with Dismiss", () =>
      session.run(
        `return [...document.querySelectorAll(arguments[0] + ' [data-testid="shortcut-conflict"]')].some((c) => c.textContent.includes('Dismiss or clear selection'));`,
        row,
      ),
    );
    expect(await dialogOpen(), "Escape while recording closed the dialog");
    const alternatives = () =>
      session.run(`return document.querySelectorAll(arguments[0] + ' [aria-label="Remove this alternative"]').length;`, row);
    // Remove what was recorded (the last alternative) until only Ctrl+H is left, then record Ctrl+Y.
    while ((await alternatives()) > 1) {
      await session.run(
        `const all = document.querySelectorAll(arguments[0] + ' [aria-label="Remove this alternative"]'); all[all.length - 1].click();`,
        row,
      );
    }
    await click(session, `${row} [aria-label="Record shortcut"]`);
    await until("recording", () => shown(`${row} [aria-label="Cancel recording"]`));
    await press(session, "Control", "y");
    await until("Save shortcut enabled", async () => (await saveDisabled()) === false);
    await session.run(
      `[...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent === 'Save shortcut').click();`,
      row,
    );
    await until("keymaps.json with the new shortcut", () =>
      JSON.stringify(readKeymaps()?.bindings?.showHidden ?? null).includes("Ctrl+y"),
    );
    await until("the saved line", () =>
      session.run(`return document.querySelector('[data-testid="shortcut-status"]')?.textContent === 'Toggle hidden files saved.';`),
    );
    await press(session, "Escape");
    await until("the dialog closed", async () => !(await dialogOpen()));
    // The new key runs the action.
    const before = readSettings()?.showHidden === true;
    await activeView();
    await press(session, "Control", "y");
    await until("showHidden flipped by Ctrl+Y", () => (readSettings()?.showHidden === true) !== before);
    await activeView();
    await press(session, "Control", "y");
    await until("showHidden back", () => (readSettings()?.showHidden === true) === before);

    // Restoring the default leaves keymaps.json without the action.
    await press(session, "Control", ",");
    await until("the Preferences dialog", dialogOpen);
    await click(session, '[data-testid="settings-tab"][data-page="keyboard"]');
    await click(session, `${row} button`);
    await session.run(
      `[...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent === 'Restore default').click();`,
      row,
    );
    await until("keymaps.json without the shortcut", () => !JSON.stringify(readKeymaps()?.bindings?.showHidden ?? null).includes("Ctrl+y"));
    await press(session, "Escape");
    await until("the dialog closed", async () => !(await dialogOpen()));
  });

  await check("the About page names the version, and its update check says why it cannot reach the release server", async () => {
    await click(session, '[data-testid="main-menu"]');
    await click(session, '[data-testid="menu-item"][data-label="About Tovrel"]');
    await until("the About page", () => shown('[data-testid="settings-page"][data-page="about"]'));
    await until("the version", () =>
      session.run(`return /^Version \\d+\\.\\d+\\.\\d+$/.test(document.querySelector('[data-testid="about-version"]')?.textContent ?? '');`),
    );
    await session.run(
      `[...document.querySelectorAll('[data-testid="settings-page"] button')].find((b) => b.textContent === 'Check for Updates…').click();`,
    );
    // The run's network has no route out: the check fails with the network message.
    await until("the update dialog's error", () =>
      session.run(`return document.querySelector('[data-testid="update-state"]')?.dataset.state === 'error';`),
    );
    const text = await session.run(`return document.querySelector('[data-testid="update-state"]').textContent;`);
    expect(text.includes("Couldn’t check for updates"), text);
    expect(text.includes("Could not reach the update service."), text);
    // The logo beside it carries the error badge.
    await until("the update mark's logo", () =>
      session.run(`return document.querySelector('[data-testid="update-state"] [data-testid="update-mark"] img')?.naturalWidth > 0;`),
    );
    const mark = await session.run(`
      const mark = document.querySelector('[data-testid="update-state"] [data-testid="update-mark"]');
      const img = mark?.querySelector('img');
      const badge = mark?.querySelector('[data-testid="update-mark-badge"]');
      return mark && {
        state: mark.dataset.state,
        logo: img.naturalWidth,
        icon: !!badge.querySelector('svg.tabler-icon-exclamation-mark'),
        spinner: !!badge.querySelector('[data-testid="update-mark-spinner"]'),
        badge: getComputedStyle(badge).backgroundColor,
      };`);
    expect(
      mark?.state === "error" && mark.logo > 0 && mark.icon && !mark.spinner && !/^(transparent|rgba\(0, 0, 0, 0\))$/.test(mark.badge),
      JSON.stringify(mark),
    );
    await press(session, "Escape");
    await until("the update dialog closed", async () => !(await shown('[data-testid="update-state"]')));
  });

  await check("the list header's menu turns a column on and forgets the pane's column widths", async () => {
    await activeView();
    await press(session, "Control", "2");
    await until("the list header", () => shown('[data-testid="pane-left"] [data-testid="list-header"], [data-active="true"] [data-testid="list-header"]'));
    const header = () =>
      session.run(`
        const el = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="list-header"]');
        const r = el.getBoundingClientRect();
        el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 40, clientY: r.top + r.height / 2 }));`);
    await header();
    await until("the header menu", () => shown('[data-testid="popup-menu"] [data-testid="menu-item"][data-label="Reset Column Widths"]'));
    await click(session, '[data-testid="popup-menu"] [data-testid="menu-item"][data-label="Permissions"]');
    await until("settings.json with the permissions column", () =>
      JSON.stringify(readSettings()?.columns) === '["size","type","modified","permissions"]',
    );
    await header();
    await click(session, '[data-testid="popup-menu"] [data-testid="menu-item"][data-label="Permissions"]');
    await until("settings.json without it", () => JSON.stringify(readSettings()?.columns ?? ["size", "type", "modified"]) === '["size","type","modified"]');
    await activeView();
    await press(session, "Control", "1");
  });
}
