// Workspaces: one made from the window's tabs through the main menu, its own settings set from the
// notice's Customize… button, a second from the chip's menu, switching between them with the keyboard
// (terminals asking before their programs end, and coming back with the workspace), and renaming and
// deleting one in the workspace manager.
import fs from "node:fs";
import path from "node:path";

import { check, click, configHome, expect, ipc, press, typeText, until, untilRunning, windowHelpers } from "../harness.mjs";

export default async function workspaces(t) {
  const { session } = t;
  const h = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const folder = path.join(configHome, "tovrel", "workspaces");
  const chipLabel = () =>
    run(`return document.querySelector('[data-testid="workspace-chip"]')?.getAttribute('aria-label') ?? null;`);
  const menuItem = (label) => `[data-testid="popup-menu"] [data-testid="menu-item"][data-label="${label}"]`;
  const shown = (selector) => run(`return !!document.querySelector(arguments[0]);`, selector);
  const definition = (id) => JSON.parse(fs.readFileSync(path.join(folder, `${id}.json`), "utf8"));
  const overview = async () => (await ipc(session, "load_workspaces")).body;
  const settingsOf = (id) => definition(id).settings ?? {};
  // The visible lines of the active pane's terminal, as xterm drew them.
  const screen = () =>
    run(`
      const rows = document.querySelector('[data-testid="bottom-panel"] .xterm-rows');
      return rows ? [...rows.children].map((r) => r.textContent.replace(/\\u00a0/g, " ")).join("\\n") : null;
    `);
  const untilScreen = (what, pattern) =>
    until(what, async () => {
      const text = await screen();
      return text && pattern.test(text) ? text : null;
    });
  const typeLine = async (line) => {
    await run(`document.querySelector('[data-testid="bottom-panel"] .xterm-helper-textarea')?.focus();`);
    await typeText(session, line);
    await press(session, "Enter");
  };
  const focusView = () =>
    until("the file view focused", () =>
      run(`
        const v = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]');
        v?.focus();
        return !!v && document.activeElement === v;
      `),
    );
  const create = async (name) => {
    await until("the New Workspace dialog", () => shown('[data-testid="workspace-name"]'));
    await run(`document.querySelector('[data-testid="workspace-name"]').focus();`);
    await typeText(session, name);
    return name;
  };

  // A switch asked for while another still runs is refused, as a second click would be: the key is
  // pressed again until the chip names the workspace.
  const switchByKey = async (digit, name) => {
    await run(`document.activeElement?.blur();`);
    const want = `Workspace: ${name}. Switch workspace`;
    for (let i = 0; i < 20 && (await chipLabel()) !== want; i += 1) {
      await press(session, "Control", "Alt", digit);
      await until(`${name} by Ctrl+Alt+${digit}`, async () => (await chipLabel()) === want, 3000).catch(() => undefined);
    }
    expect((await chipLabel()) === want, `the chip says ${await chipLabel()}`);
  };

  await check("a workspace made from the window's tabs through the main menu, then switched to", async () => {
    const tabs = await run(`return [...document.querySelectorAll('[data-testid^="pane-"]')].length;`);
    expect(tabs > 0, "no pane");
    await click(session, '[data-testid="main-menu"]');
    await until("the main menu", () => shown(menuItem("Create Workspace\u2026")));
    await click(session, menuItem("Create Workspace\u2026"));
    await create("Photos");
    // The notice closes by itself after a few seconds, which a loaded machine may spend between two
    // looks of the test: the page clicks its button the moment it appears.
    await run(`
      window.__customized = false;
      const observer = new MutationObserver(() => {
        const b = document.querySelector('[data-testid="notice-action"][data-label="Customize\u2026"]');
        if (!b || window.__customized) return;
        window.__customized = true;
        observer.disconnect();
        b.click();
      });
      observer.observe(document.body, { childList: true, subtree: true });
    `);
    await run(`document.querySelector('[data-testid="workspace-create"]').click();`);
    await until("the chip of Photos", async () => (await chipLabel()) === "Workspace: Photos. Switch workspace");
    await until("the notice's Customize\u2026 button clicked", () => run(`return window.__customized;`));
    const o = await overview();
    const photos = o.workspaces.find((w) => w.name === "Photos");
    expect(o.active === photos.id, `active ${o.active}`);
    const state = (await ipc(session, "init_state")).body;
    const saved = definition(photos.id).layout.panes;
    expect(saved.left.tabs[0].path === state.left_pane.tabs[0].current_path, `saved ${JSON.stringify(saved.left)}`);
    expect(
      fs.readFileSync(path.join(folder, `${photos.id}.json`), "utf8").startsWith('{\n  "schemaVersion": 1,\n  "id": '),
      "file form",
    );
  });

  await check("Customize\u2026 opens the manager on the new workspace; its Settings tab sets and clears a setting", async () => {
    const photos = (await overview()).workspaces.find((w) => w.name === "Photos");
    await until("the manager on Photos", () =>
      run(`return document.querySelector('[data-testid="workspace-rename"]')?.value === 'Photos';`),
    );
    await run(`document.querySelector('[data-testid="workspace-settings-tab"]').click();`);
    const row = `[data-testid="workspace-setting"][data-key="showHidden"]`;
    await until("the Settings tab", () => shown(row));
    const summary = () => run(`return document.querySelector('[data-testid="workspace-settings-summary"]')?.textContent ?? null;`);
    expect((await summary()).startsWith("This workspace uses your global preferences."), `summary ${await summary()}`);
    const global = await run(`return document.querySelector(arguments[0] + ' input[type="checkbox"]').checked;`, row);
    await run(`document.querySelector(arguments[0] + ' input[type="checkbox"]').click();`, row);
    await until("the workspace's own value in its file", () => settingsOf(photos.id).showHidden === !global);
    await until("the count", async () => (await summary()) === "1 setting differ from your global preferences.");
    expect(await shown(`[data-testid="workspace-settings-tab"] [aria-label="1 overridden"]`), "no count on the tab");
    await run(`document.querySelector(arguments[0] + ' [data-testid="workspace-setting-reset"]').click();`, row);
    await until("the global value again", () => Object.keys(settingsOf(photos.id)).length === 0);
    await run(`document.querySelector('[data-testid="workspace-settings-tab"]').focus();`);
    await press(session, "Escape");
    await until("the manager closed", async () => !(await shown('[data-testid="workspace-settings"]')));
  });

  await check("a blank workspace from the chip's menu; the keyboard switches between the two", async () => {
    await click(session, '[data-testid="workspace-chip"]');
    await until("the workspace menu", () => shown(menuItem("New Workspace\u2026")));
    await click(session, menuItem("New Workspace\u2026"));
    await create("Music");
    // The dialog may still be moving in: a script's click does not depend on where it is drawn.
    await run(`document.querySelector('[data-testid="workspace-from-blank"]').click();`);
    await until("Blank chosen", () => run(`return document.querySelector('[data-testid="workspace-from-blank"]').checked;`));
    await run(`document.querySelector('[data-testid="workspace-create"]').click();`);
    await until("the chip of Music", async () => (await chipLabel()) === "Workspace: Music. Switch workspace");
    await switchByKey("1", "Photos");
    await switchByKey("2", "Music");
    const o = await overview();
    expect(o.workspaces.map((w) => w.name).join(",") === "Photos,Music", `order ${o.workspaces.map((w) => w.name)}`);
  });

  await check("a switch asks before a running program ends and brings each workspace's terminals back", async () => {
    const music = (await overview()).workspaces.find((w) => w.name === "Music");
    await focusView();
    await press(session, "Control", "j");
    await until("the terminal", () => run(`return !!document.querySelector('[data-testid="bottom-panel"] .xterm-rows');`));
    await until("the shell's prompt", async () => ((await screen()) ?? "").trim().length > 0);
    await typeLine("echo music-$((6*7))");
    await untilScreen("the command's output", /^music-42\s*$/m);
    await typeLine("sleep 300");
    await untilRunning("sleep running in the terminal", "sleep", "300");
    // The switch key again while neither the question nor another workspace came (a key lost).
    const askToSwitch = async (what) => {
      for (let round = 1; ; round++) {
        await run(`document.activeElement?.blur();`);
        await press(session, "Control", "Alt", "1");
        const asked = await until(what, h.confirmation, 10_000).catch((e) => (round < 5 ? null : Promise.reject(e)));
        if (asked) return h.openConfirmation(what);
        expect((await chipLabel()) === "Workspace: Music. Switch workspace", `switched without asking: the chip says ${await chipLabel()}`);
      }
    };
    // Refused: the window stays in Music.
    const c = await askToSwitch("the confirmation");
    expect(c.title === "End running programs?" && c.button === "End and continue", JSON.stringify(c));
    await press(session, "Escape");
    await h.closedConfirmation();
    expect((await chipLabel()) === "Workspace: Music. Switch workspace", `the chip says ${await chipLabel()}`);
    // Confirmed: the terminal's output is kept with Music's session.
    await askToSwitch("the confirmation again");
    await click(session, '[data-testid="confirm-ok"]');
    await until("the chip of Photos", async () => (await chipLabel()) === "Workspace: Photos. Switch workspace");
    const kept = path.join(folder, "state", `${music.id}.json`);
    await until("Music's terminal saved with its output", () => fs.existsSync(kept) && fs.readFileSync(kept, "utf8").includes("music-42"));
    expect(!(await shown('[data-testid="bottom-panel"] .xterm-rows')), "Photos shows a terminal");
    await switchByKey("2", "Music");
    await untilScreen("Music's terminal with its output", /music-42[\s\S]*Restored from the last session\./);
    await typeLine("echo back-$((6*7))");
    await untilScreen("a live shell", /^back-42\s*$/m);
    // The panel is hidden again for the flows that follow.
    await focusView();
    await press(session, "Control", "j");
    await until("the panel hidden", async () => !(await shown('[data-testid="bottom-panel"] .xterm-rows')));
  });

  await check("the workspace manager renames and deletes a workspace", async () => {
    const photos = (await overview()).workspaces.find((w) => w.name === "Photos");
    await click(session, '[data-testid="workspace-chip"]');
    await until("the workspace menu", () => shown(menuItem("Manage Workspaces\u2026")));
    await click(session, menuItem("Manage Workspaces\u2026"));
    await until("the manager", () => shown('[data-testid="workspace-entry"][data-name="Photos"]'));
    await click(session, '[data-testid="workspace-entry"][data-name="Photos"]');
    await until("Photos in the editor", () =>
      run(`return document.querySelector('[data-testid="workspace-rename"]')?.value === 'Photos';`),
    );
    await run(`const i = document.querySelector('[data-testid="workspace-rename"]'); i.focus(); i.select();`);
    await typeText(session, "Pictures");
    await press(session, "Enter");
    await until("the renamed file", () => definition(photos.id).name === "Pictures");
    await until("the renamed entry", () => shown('[data-testid="workspace-entry"][data-name="Pictures"]'));
    // The button sits at the end of a long dialog: a script's click reaches it wherever it is drawn.
    await run(`document.querySelector('[data-testid="workspace-delete"]').click();`);
    await until("the confirmation", () => shown('[data-testid="confirm-ok"]'));
    const message = await run(`return document.querySelector('[data-testid="confirm-dialog"]')?.textContent ?? '';`);
    expect(message.includes("Delete \u201cPictures\u201d?"), `confirmation ${message}`);
    await run(`document.querySelector('[data-testid="confirm-ok"]').click();`);
    await until("the entry gone", async () => !(await shown('[data-testid="workspace-entry"][data-name="Pictures"]')));
    expect(!fs.existsSync(path.join(folder, `${photos.id}.json`)), "the definition file stayed");
    await press(session, "Escape");
    await until("the manager closed", async () => !(await shown('[data-testid="workspace-entry"]')));
    expect((await chipLabel()) === "Workspace: Music. Switch workspace", "the window left Music");
  });
}
