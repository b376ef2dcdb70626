// The trash from the keyboard, with its confirmations: moving to it, undo, deleting for good and
// emptying it.
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import path from "node:path";
import {
  activePane,
  check,
  dataHome,
  env,
  expect,
  home,
  inTrashDir,
  press,
  sleep,
  trashList,
  trashRoot,
  until,
  untilPane,
  windowHelpers,
  work,
} from "../harness.mjs";

export default async function trash(t) {
  const { session } = t;
  const { openTyped, names, confirmation, openConfirmation, closedConfirmation, selectEntry } = windowHelpers(t);
  const binDir = path.join(work, "to bin");
  fs.mkdirSync(binDir);
  for (const n of ["first.txt", "second.txt", "third.txt"]) fs.writeFileSync(path.join(binDir, n), `${n}\n`);
  const onDisk = (n) => fs.existsSync(path.join(binDir, n));

  await check("keyboard: Delete asks “Move to Trash?”; Escape keeps the file, Enter moves it to the trash with an undo notice", async () => {
    await openTyped(binDir);
    await untilPane(session, "the folder to clear", (p) => p.path === `local://${binDir}` && p.drawn === 3 && p.focusInView);
    await selectEntry("first.txt");
    await press(session, "Delete");
    const asked = await openConfirmation("the confirmation");
    expect(asked.title === "Move to Trash?", `title ${JSON.stringify(asked)}`);
    expect(asked.message === "Move \u201cfirst.txt\u201d to the Trash?", `message ${JSON.stringify(asked)}`);
    expect(asked.button === "Move to Trash", `button ${JSON.stringify(asked)}`);
    await press(session, "Escape");
    await closedConfirmation();
    await sleep(1000);
    expect(onDisk("first.txt"), "first.txt left its folder after Escape");
    expect(inTrashDir("files").length === 0, `the trash holds ${inTrashDir("files")} after Escape`);
    expect((await names()).includes("first.txt"), "first.txt left the view after Escape");

    await untilPane(session, "the view focused again, first.txt selected", (p) => p.focusInView && p.selected[0] === "first.txt");
    await press(session, "Delete");
    await openConfirmation("the confirmation again");
    // The notice shows for a few seconds: it is noted as it appears, however long the checks below take.
    await session.run(`
      window.__movedNotices = [];
      const watch = new MutationObserver(() => {
        const n = [...document.querySelectorAll('[data-testid="notice"]')].find((e) => e.textContent.includes('moved to the'));
        if (!n) return;
        window.__movedNotices.push({ text: n.textContent, action: n.querySelector('[data-testid="notice-action"]')?.textContent ?? null });
        watch.disconnect();
      });
      watch.observe(document.body, { childList: true, subtree: true, characterData: true });
    `);
    await press(session, "Enter");
    await closedConfirmation();
    await until("first.txt gone from the view", async () => !(await names()).includes("first.txt"));
    expect(!onDisk("first.txt"), "first.txt is still in its folder");
    expect(JSON.stringify(inTrashDir("files")) === '["first.txt"]', `the trash's files: ${inTrashDir("files")}`);
    expect(JSON.stringify(inTrashDir("info")) === '["first.txt.trashinfo"]', `the trash's info: ${inTrashDir("info")}`);
    const listed = await trashList();
    expect(JSON.stringify(listed) === JSON.stringify([path.join(fs.realpathSync(binDir), "first.txt")]), `trash-list: ${JSON.stringify(listed)}`);
    const p = await activePane(session);
    expect(p.selected.length === 0, `still selected: ${p.selected}`);
    const notice = await until("the undo notice", () => session.run(`return window.__movedNotices[0] ?? null;`));
    expect(notice.text.startsWith("\u201cfirst.txt\u201d moved to the Trash"), `notice ${JSON.stringify(notice)}`);
    expect(notice.action === "Undo", `notice ${JSON.stringify(notice)}`);
  });

  await check("the undo notice's Undo puts the trashed file back", async () => {
    const clickUndo = () =>
      session.run(`
        const n = [...document.querySelectorAll('[data-testid="notice"]')].find((e) => e.textContent.includes('moved to the'));
        const undo = n?.querySelector('[data-testid="notice-action"]');
        undo?.click();
        return !!undo;
      `);
    if (!(await clickUndo())) {
      // The notice shows for a few seconds, which the checks above may outlast on a loaded machine: the
      // file goes back where it was by hand and to the trash again, and its new notice's Undo is clicked.
      fs.renameSync(path.join(trashRoot, "files", "first.txt"), path.join(binDir, "first.txt"));
      fs.rmSync(path.join(trashRoot, "info", "first.txt.trashinfo"));
      await selectEntry("first.txt");
      await press(session, "Delete");
      await openConfirmation("the confirmation");
      await press(session, "Enter");
      await closedConfirmation();
      await until("the new undo notice's Undo clicked", clickUndo);
    }
    await until("first.txt back in its folder", () => onDisk("first.txt"));
    await until("first.txt back in the view", async () => (await names()).includes("first.txt"));
    expect(fs.readFileSync(path.join(binDir, "first.txt"), "utf8") === "first.txt\n", "first.txt came back with other content");
    expect(inTrashDir("files").length === 0 && inTrashDir("info").length === 0, `the trash still holds ${inTrashDir("files")} / ${inTrashDir("info")}`);
  });

  await check("keyboard: Shift+Delete asks “Delete permanently?” and Enter deletes the file for good", async () => {
    await selectEntry("second.txt");
    await press(session, "Shift", "Delete");
    const asked = await openConfirmation("the danger confirmation");
    expect(asked.title === "Delete permanently?", `title ${JSON.stringify(asked)}`);
    expect(asked.message === "\u201csecond.txt\u201d will be deleted immediately. This cannot be undone.", `message ${JSON.stringify(asked)}`);
    expect(asked.button === "Delete", `button ${JSON.stringify(asked)}`);
    await press(session, "Enter");
    await closedConfirmation();
    await until("second.txt gone from its folder", () => !onDisk("second.txt"));
    await until("second.txt gone from the view", async () => !(await names()).includes("second.txt"));
    expect(!inTrashDir("files").some((n) => n.startsWith("second")), `second.txt went to the trash: ${inTrashDir("files")}`);
    expect(onDisk("first.txt") && onDisk("third.txt"), "another file went with it");
  });

  await check("keyboard: the Trash place's menu empties the trash after its confirmation", async () => {
    // One item trashed by the window, one by trash-cli.
    await selectEntry("third.txt");
    await press(session, "Delete");
    await openConfirmation("the confirmation");
    await press(session, "Enter");
    await until("third.txt in the trash", () => inTrashDir("files").includes("third.txt"));
    const outside = path.join(work, "outside.txt");
    fs.writeFileSync(outside, "outside\n");
    const put = spawn("trash-put", [outside], { env: { ...process.env, XDG_DATA_HOME: dataHome, HOME: home }, stdio: "ignore" });
    const [code] = await once(put, "exit");
    expect(code === 0 && inTrashDir("files").length === 2, `trash-put ended with ${code}; the trash holds ${inTrashDir("files")}`);

    const trashPath = `local://${fs.realpathSync(path.join(trashRoot, "files"))}`;
    const row = `[data-testid="bookmark"][data-path="${trashPath}"]`;
    await until("the Trash place in the sidebar", () => session.run(`return !!document.querySelector(arguments[0]);`, row));
    await session.run(`document.querySelector(arguments[0]).focus();`, row);
    await press(session, "Shift", "F10");
    const menu = () =>
      session.run(`return [...document.querySelectorAll('[data-testid="popup-menu"] [data-testid="menu-item"]')].map((i) => [i.dataset.label, i.dataset.active]);`);
    await until("the Trash place's menu", async () => (await menu()).length > 0);
    // Type-ahead: "e" moves to the first entry starting with it.
    await press(session, "e");
    await until("“Empty Trash” active", async () => (await menu()).some(([l, a]) => l === "Empty Trash" && a === "true"));
    await press(session, "Enter");
    const asked = await openConfirmation("the danger confirmation");
    expect(asked.title === "Empty the Trash?", `title ${JSON.stringify(asked)}`);
    expect(asked.message === "All items in the Trash will be permanently deleted.", `message ${JSON.stringify(asked)}`);
    expect(asked.button === "Empty Trash", `button ${JSON.stringify(asked)}`);
    await press(session, "Enter");
    await closedConfirmation();
    await until("the trash emptied on disk", () => inTrashDir("files").length === 0 && inTrashDir("info").length === 0);
    const listed = await trashList();
    expect(listed.length === 0, `trash-list still lists ${JSON.stringify(listed)}`);
    expect(onDisk("first.txt"), "first.txt went with the trash");
  });
}
