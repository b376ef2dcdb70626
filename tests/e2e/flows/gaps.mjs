// What a new user reaches first: a zip archive opens in the tab, Ctrl+S selects by a pattern, the
// folder tools are in the palette and run from it, and the main menu offers a new window.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { check, click, expect, press, typeText, until, untilPane, windowHelpers, work } from "../harness.mjs";

export default async function gaps(t) {
  const { session } = t;
  const { openTyped, selectEntry, activeView } = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const dir = path.join(work, "gaps");
  const packed = path.join(work, "gaps-packed");
  fs.mkdirSync(path.join(packed, "inside"), { recursive: true });
  fs.writeFileSync(path.join(packed, "inside", "deep.txt"), "deep");
  fs.writeFileSync(path.join(packed, "top.txt"), "top");
  fs.mkdirSync(dir, { recursive: true });
  const zip = path.join(dir, "bundle.zip");
  execFileSync("bsdtar", ["--format", "zip", "-cf", zip, "-C", packed, "top.txt", "inside"]);
  for (const n of ["IMG_0001.JPG", "IMG_0002.jpg", "IMG_12.jpg", "notes.txt"]) fs.writeFileSync(path.join(dir, n), n);

  await check("Enter on a zip archive shows its contents in the tab", async () => {
    await press(session, "Escape");
    await openTyped(dir);
    await untilPane(session, "the folder with the archive", (p) => p.path === `local://${dir}` && p.drawn === 5);
    await selectEntry("bundle.zip");
    await press(session, "Enter");
    const inside = await untilPane(session, "the archive's contents", (p) => p.path === `zip://${zip}::/` && p.drawn === 2);
    const names = await run(
      `return [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="entry"]')].map((e) => e.dataset.name).sort();`,
    );
    expect(JSON.stringify(names) === JSON.stringify(["inside", "top.txt"]), `listed ${names} in ${inside.path}`);
    await press(session, "Alt", "ArrowLeft");
    await untilPane(session, "back in the folder", (p) => p.path === `local://${dir}` && p.drawn === 5);
  });

  await check("Ctrl+S asks for a pattern and selects the names that match it", async () => {
    await activeView();
    await press(session, "Control", "s");
    const title = await until("the pattern prompt", () =>
      run(`
        const i = document.querySelector('[data-testid="prompt-input"]');
        if (!i) return null;
        return i.closest('[role="dialog"]')?.querySelector('.mantine-Modal-title')?.textContent ?? '';`),
    );
    expect(title === "Select Items Matching", `prompt titled ${title}`);
    await run(`const i = document.querySelector('[data-testid="prompt-input"]'); i.focus(); i.select();`);
    await typeText(session, "img_????.jpg");
    await click(session, '[data-testid="prompt-ok"]');
    const p = await untilPane(session, "the matches selected", (q) => q.selected.length > 0);
    expect(
      JSON.stringify([...p.selected].sort()) === JSON.stringify(["IMG_0001.JPG", "IMG_0002.jpg"]),
      `selected ${p.selected}, cursor ${p.cursor}`,
    );
    expect(p.cursor === "IMG_0001.JPG", `cursor on ${p.cursor}`);
  });

  await check("the palette lists the folder tools and a new window, and Compare runs from it", async () => {
    await activeView();
    await press(session, "Control", "Shift", "p");
    await until("the palette", () => run(`return document.activeElement?.dataset?.testid === 'palette-input' ? true : null;`));
    const listed = async (word) => {
      await run(`const i = document.querySelector('[data-testid="palette-input"]'); i.select();`);
      await typeText(session, word);
      return until(`the rows for ${word}`, () =>
        run(
          `const rows = [...document.querySelectorAll('[data-testid="palette-list"] [data-command]')].map((r) => r.dataset.command);
           return rows.length ? rows : null;`,
        ),
      );
    };
    for (const [word, id] of [
      ["compare", "compare"],
      ["duplicate files", "duplicates"],
      ["clean folder", "cleanFolder"],
      ["compress", "archive"],
      ["new window", "newWindow"],
      ["pattern", "selectPattern"],
    ]) {
      const rows = await listed(word);
      expect(rows.includes(id), `"${word}" lists ${rows}`);
    }
    // The palette runs Compare on the active folder.
    await listed("compare");
    await press(session, "Enter");
    const source = await until("the compare dialog", () =>
      run(`
        const el = document.querySelector('[data-testid="compare-source"]');
        if (!el) return null;
        return { value: (el.matches('input') ? el : el.querySelector('input'))?.value ?? '' };`),
    ).then((s) => s.value);
    expect(source === dir || source === `local://${dir}`, `compare starts from ${source}`);
    await press(session, "Escape");
    await until("the compare dialog closed", () => run(`return document.querySelector('[data-testid="compare-dialog"]') ? null : true;`));
  });

  await check("the main menu has New Window", async () => {
    await click(session, '[data-testid="main-menu"]');
    await until("the main menu", () => run(`return !!document.querySelector('[data-testid="popup-menu"]') || null;`));
    const found = await run(`return !!document.querySelector('[data-testid="menu-item"][data-label="New Window"]');`);
    await press(session, "Escape");
    expect(found, "no New Window entry");
  });
}
