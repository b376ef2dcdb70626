// The menus of entries, opened from the keyboard (on the folder the renaming flow left).
import fs from "node:fs";
import path from "node:path";
import {
  check,
  expect,
  findIn,
  inTrashDir,
  press,
  sleep,
  trashRoot,
  until,
  untilPane,
  windowHelpers,
} from "../harness.mjs";

export default async function entryMenus(t) {
  const { session } = t;
  const { openTyped, names, confirmation, openConfirmation, closedConfirmation, selectEntry, editor, editorGone, openMenu, activeItem, menuClosed } = windowHelpers(t);
  const { renameDir } = t;
  const found = (...args) => findIn(renameDir, ...args);

  await check("keyboard: Shift+F10 on a file opens its menu; arrows and type-ahead choose “Rename…”, which edits the name", async () => {
    await openTyped(renameDir);
    await untilPane(session, "the folder to rename in", (p) => p.path === `local://${renameDir}` && p.focusInView);
    await selectEntry("other.md");
    await press(session, "Shift", "F10");
    const items = await until("the file's menu", openMenu);
    // The file's own entries, in this order, each enabled (others, such as the transfers to the other
    // pane and Open With, may stand between them).
    const labels = items.map(([l]) => l);
    const want = ["Open", "Cut", "Copy", "Duplicate", "Rename\u2026", "Move to Trash", "Delete Permanently", "Properties"];
    let at = -1;
    for (const w of want) {
      const i = labels.indexOf(w);
      expect(i > at, `menu ${JSON.stringify(items)}`);
      at = i;
    }
    expect(items.every(([l, , disabled]) => !disabled || !want.includes(l)), `disabled entries in ${JSON.stringify(items)}`);
    expect((await activeItem()) === labels[0], `active ${await activeItem()}`);
    await press(session, "End");
    await until("“Properties” active", async () => (await activeItem()) === "Properties");
    await press(session, "ArrowUp");
    await until("“Delete Permanently” active", async () => (await activeItem()) === "Delete Permanently");
    await press(session, "ArrowUp");
    await until("“Move to Trash” active", async () => (await activeItem()) === "Move to Trash");
    // Type-ahead: "r" goes on to the next entry starting with it, wrapping around.
    await press(session, "r");
    await until("“Rename…” active", async () => (await activeItem()) === "Rename\u2026");
    await press(session, "Enter");
    await menuClosed();
    const shown = await until("the name editor on other.md", async () => {
      const e = await editor();
      return e?.entry === "other.md" ? e : null;
    });
    expect(shown.value === "other.md" && shown.start === 0 && shown.end === 5, `editor ${JSON.stringify(shown)}`);
    await press(session, "Escape");
    await editorGone();
    await untilPane(session, "the view focused, other.md selected", (p) => p.focusInView && p.selected[0] === "other.md");
  });

  await check("keyboard: Escape closes an entry's menu and does nothing", async () => {
    const before = await found();
    await selectEntry("other.md");
    await press(session, "Shift", "F10");
    await until("the file's menu", openMenu);
    await press(session, "End");
    await until("“Properties” active", async () => (await activeItem()) === "Properties");
    await press(session, "ArrowUp");
    await until("“Delete Permanently” active", async () => (await activeItem()) === "Delete Permanently");
    await press(session, "Escape");
    await menuClosed();
    await sleep(1000);
    expect((await confirmation()) === null, "a confirmation opened");
    expect(!(await session.run(`return !!document.querySelector('[data-testid="rename-input"]');`)), "the name editor opened");
    const after = await found();
    expect(JSON.stringify(after) === JSON.stringify(before), `on disk ${JSON.stringify(after)}, before ${JSON.stringify(before)}`);
    await untilPane(session, "the view focused, other.md still selected", (p) => p.focusInView && p.selected.length === 1 && p.selected[0] === "other.md");
  });

  await check("keyboard: in the Trash folder a file's menu offers “Restore”; Enter puts the file back", async () => {
    await selectEntry("kept.txt");
    await press(session, "Delete");
    await openConfirmation("the confirmation");
    await press(session, "Enter");
    await closedConfirmation();
    await until("kept.txt in the trash", () => inTrashDir("files").includes("kept.txt") && !fs.existsSync(path.join(renameDir, "kept.txt")));
    const trashFiles = fs.realpathSync(path.join(trashRoot, "files"));
    await openTyped(trashFiles);
    await untilPane(session, "the Trash folder", (p) => p.path === `local://${trashFiles}` && p.drawn === 1 && p.focusInView);
    await selectEntry("kept.txt");
    await press(session, "Shift", "F10");
    const items = await until("the menu in the trash", openMenu);
    expect(JSON.stringify(items.map(([l]) => l)) === JSON.stringify(["Open", "Quick Preview", "Restore", "Copy Path", "Select All .txt Files", "Delete Permanently", "Properties"]), `menu ${JSON.stringify(items)}`);
    // A key at a time, each once the menu has answered the one before (the arrows pass over disabled
    // entries): a key sent ahead of the answer could move past “Restore”.
    await until("an active entry", activeItem);
    for (let i = 0; i < 4 && (await activeItem()) !== "Restore"; i++) {
      const before = await activeItem();
      await press(session, "ArrowDown");
      await until("the menu's answer to the arrow", async () => (await activeItem()) !== before);
    }
    expect((await activeItem()) === "Restore", `active ${await activeItem()}`);
    await press(session, "Enter");
    await menuClosed();
    await until("kept.txt back in its folder", () => fs.existsSync(path.join(renameDir, "kept.txt")));
    expect(fs.readFileSync(path.join(renameDir, "kept.txt"), "utf8") === "draft\n", "kept.txt came back with other content");
    await until("the trash empty on disk", () => inTrashDir("files").length === 0 && inTrashDir("info").length === 0);
    await until("kept.txt gone from the Trash folder's view", async () => !(await names()).includes("kept.txt"));
    await openTyped(renameDir);
    await untilPane(session, "the folder with kept.txt", (p) => p.path === `local://${renameDir}` && p.focusInView);
    await until("kept.txt in the view", async () => (await names()).includes("kept.txt"));
  });
}
