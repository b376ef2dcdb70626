// Workspaces: one made from the window's tabs through the main menu, a second from the chip's menu,
// switching between them with the keyboard, and renaming and deleting one in the workspace manager.
import fs from "node:fs";
import path from "node:path";

import { check, click, configHome, expect, ipc, press, typeText, until } from "../harness.mjs";

export default async function workspaces(t) {
  const { session } = t;
  const run = (script, ...args) => session.run(script, ...args);
  const folder = path.join(configHome, "tovrel", "workspaces");
  const chipLabel = () =>
    run(`return document.querySelector('[data-testid="workspace-chip"]')?.getAttribute('aria-label') ?? null;`);
  const menuItem = (label) => `[data-testid="popup-menu"] [data-testid="menu-item"][data-label="${label}"]`;
  const shown = (selector) => run(`return !!document.querySelector(arguments[0]);`, selector);
  const definition = (id) => JSON.parse(fs.readFileSync(path.join(folder, `${id}.json`), "utf8"));
  const overview = async () => (await ipc(session, "load_workspaces")).body;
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
    await run(`document.querySelector('[data-testid="workspace-create"]').click();`);
    await until("the chip of Photos", async () => (await chipLabel()) === "Workspace: Photos. Switch workspace");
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
