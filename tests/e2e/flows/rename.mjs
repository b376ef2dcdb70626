// New folders and renaming in place from the keyboard.
import fs from "node:fs";
import path from "node:path";
import {
  activePane,
  check,
  expect,
  findIn,
  press,
  sleep,
  typeText,
  until,
  untilPane,
  windowHelpers,
  work,
} from "../harness.mjs";

export default async function renaming(t) {
  const { session } = t;
  const { activeView, openTyped, names, selectEntry, editor, editorGone } = windowHelpers(t);
  const renameDir = path.join(work, "to rename");
  t.renameDir = renameDir;
  fs.mkdirSync(renameDir);
  fs.writeFileSync(path.join(renameDir, "draft.txt"), "draft\n");
  fs.writeFileSync(path.join(renameDir, "other.md"), "other\n");
  const found = (...args) => findIn(renameDir, ...args);

  await check("keyboard: F2 edits a file's name with its stem selected; Enter renames it on disk and selects it", async () => {
    await openTyped(renameDir);
    await untilPane(session, "the folder to rename in", (p) => p.path === `local://${renameDir}` && p.drawn === 2 && p.focusInView);
    await selectEntry("draft.txt");
    await press(session, "F2");
    const shown = await until("the name editor", editor);
    expect(shown.value === "draft.txt" && shown.start === 0 && shown.end === 5, `editor ${JSON.stringify(shown)}`);
    expect(shown.label === "Rename draft.txt" && shown.entry === "draft.txt" && shown.renaming, `editor ${JSON.stringify(shown)}`);
    // Typing replaces the stem and keeps the extension.
    await typeText(session, "final");
    await until("the typed name", async () => (await editor())?.value === "final.txt");
    await press(session, "Enter");
    await editorGone();
    await until("final.txt on disk", async () => JSON.stringify(await found()) === '["final.txt","other.md"]');
    expect(fs.readFileSync(path.join(renameDir, "final.txt"), "utf8") === "draft\n", "final.txt lost its content");
    await untilPane(session, "final.txt selected in a focused view", (p) => p.selected.length === 1 && p.selected[0] === "final.txt" && p.cursor === "final.txt" && p.focusInView);
  });

  await check("keyboard: Escape during a rename changes nothing", async () => {
    await selectEntry("other.md");
    await press(session, "F2");
    await until("the name editor on other.md", async () => (await editor())?.entry === "other.md");
    await typeText(session, "changed");
    await press(session, "Escape");
    await editorGone();
    await sleep(1000);
    const disk = await found();
    expect(JSON.stringify(disk) === '["final.txt","other.md"]', `on disk ${JSON.stringify(disk)}`);
    expect(JSON.stringify((await names()).sort()) === '["final.txt","other.md"]', `in the view ${await names()}`);
    await untilPane(session, "the view focused, other.md selected", (p) => p.focusInView && p.selected[0] === "other.md");
  });

  await check("keyboard: the new-folder shortcut makes “Untitled Folder” and renames it in place; Enter renames it on disk", async () => {
    await activeView();
    await press(session, "Control", "Shift", "n");
    await until("Untitled Folder on disk", async () => (await found("-type", "d")).includes("Untitled Folder"));
    const shown = await until("the name editor on the new folder", async () => {
      const e = await editor();
      return e?.entry === "Untitled Folder" ? e : null;
    });
    // A folder's whole name is selected.
    expect(shown.value === "Untitled Folder" && shown.start === 0 && shown.end === "Untitled Folder".length, `editor ${JSON.stringify(shown)}`);
    await typeText(session, "Reports");
    await press(session, "Enter");
    await editorGone();
    await until("Reports on disk instead", async () => JSON.stringify(await found("-type", "d")) === '["Reports"]');
    await untilPane(session, "Reports selected", (p) => p.selected.length === 1 && p.selected[0] === "Reports" && p.focusInView);
  });

  await check("keyboard: “a/b/c” typed as a new folder's name makes the nested folders and opens a/b with c selected", async () => {
    await activeView();
    await press(session, "Control", "Shift", "n");
    await until("the name editor on the new folder", async () => (await editor())?.entry === "Untitled Folder");
    await typeText(session, "a/b/c");
    await press(session, "Enter");
    await untilPane(session, "a/b opened with c selected", (p) => p.path === `local://${renameDir}/a/b` && p.selected.length === 1 && p.selected[0] === "c");
    const dirs = await found("-type", "d");
    expect(JSON.stringify(dirs) === '["Reports","a","a/b","a/b/c"]', `folders on disk ${JSON.stringify(dirs)}`);
    await openTyped(renameDir);
    await untilPane(session, "the folder to rename in", (p) => p.path === `local://${renameDir}` && p.drawn === 4 && p.focusInView);
  });

  await check("keyboard: a name with “/” for an existing entry is refused with “A name cannot contain “/””", async () => {
    await selectEntry("final.txt");
    await press(session, "F2");
    await until("the name editor on final.txt", async () => (await editor())?.entry === "final.txt");
    await press(session, "End");
    await typeText(session, "/x");
    await press(session, "Enter");
    // The refusal stands under the name editor.
    const refusal = await until("the refusal", () =>
      session.run(`return document.querySelector('[data-testid="rename-error"]')?.textContent ?? null;`),
    );
    expect(refusal === "A name cannot contain \u201c/\u201d", `refusal ${JSON.stringify(refusal)}`);
    // Renaming stays until it is cancelled; nothing changed on disk.
    const still = await editor();
    expect(still?.value === "final.txt/x", `editor ${JSON.stringify(still)}`);
    await press(session, "Escape");
    await editorGone();
    const disk = await found();
    expect(JSON.stringify(disk) === '["Reports","a","a/b","a/b/c","final.txt","other.md"]', `on disk ${JSON.stringify(disk)}`);
  });

  await check("keyboard: Tab commits a rename and goes on with the next entry; Shift+Tab goes back", async () => {
    await untilPane(session, "the view focused", (p) => p.focusInView);
    await selectEntry("final.txt");
    await press(session, "F2");
    await until("the name editor on final.txt", async () => (await editor())?.entry === "final.txt");
    await typeText(session, "kept");
    await press(session, "Tab");
    const next = await until("the name editor on the next entry", async () => {
      const e = await editor();
      return e && e.entry !== "final.txt" ? e : null;
    });
    expect(next.entry === "other.md" && next.value === "other.md" && next.start === 0 && next.end === 5, `editor ${JSON.stringify(next)}`);
    await until("kept.txt on disk", async () => (await found("-type", "f")).includes("kept.txt"));
    let p = await activePane(session);
    expect(JSON.stringify(p.selected) === '["other.md"]', `selected ${p.selected}`);
    // Unchanged, Shift+Tab only moves up to the entry before.
    await press(session, "Shift", "Tab");
    const back = await until("the name editor on kept.txt", async () => {
      const e = await editor();
      return e && e.entry === "kept.txt" ? e : null;
    });
    expect(back.value === "kept.txt", `editor ${JSON.stringify(back)}`);
    await press(session, "Escape");
    await editorGone();
    const files = await found("-type", "f");
    expect(JSON.stringify(files) === '["kept.txt","other.md"]', `files on disk ${JSON.stringify(files)}`);
    p = await untilPane(session, "the view focused", (p) => p.focusInView);
    expect(JSON.stringify(p.selected) === '["kept.txt"]', `selected ${p.selected}`);
  });
}
