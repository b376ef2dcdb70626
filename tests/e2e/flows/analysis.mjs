// Folder analysis and the jump list in the real window: the duplicate files of a folder, its size
// tree, a comparison applied from the compare dialog (checked on the disk with diff), and a folder
// reached again from the jump list by keyboard alone.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { activePane, check, click, expect, press, trashList, typeText, until, untilPane, windowHelpers, work } from "../harness.mjs";

// A right click on the element, as the page receives it.
function rightClick(session, selector) {
  return session.run(
    `
    const el = document.querySelector(arguments[0]);
    if (!el) return false;
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 20, clientY: r.top + r.height / 2 }));
    return true;
  `,
    selector,
  );
}

export default async function analysis(t) {
  const { session } = t;
  const { openTyped } = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const source = path.join(work, "quarterly-report");
  const destination = path.join(work, "analysis-copy");
  fs.mkdirSync(path.join(source, "inner"), { recursive: true });
  fs.mkdirSync(destination, { recursive: true });
  fs.writeFileSync(path.join(source, "one.txt"), "the same words");
  fs.writeFileSync(path.join(source, "inner", "two.txt"), "the same words");
  fs.writeFileSync(path.join(source, "big.bin"), Buffer.alloc(300_000, 7));
  fs.writeFileSync(path.join(destination, "kept.txt"), "only here");

  const tool = async (label) => {
    await click(session, '[data-testid="main-menu"]');
    await until("the main menu", () => run(`return !!document.querySelector('[data-testid="popup-menu"]');`));
    await click(session, '[data-testid="menu-submenu"][data-label="Tools"]');
    await until("the Tools submenu", () => run(`return !!document.querySelector('[data-testid="popup-submenu"]');`));
    await click(session, `[data-testid="popup-submenu"] [data-testid="menu-item"][data-label="${label}"]`);
  };
  const closeDialog = async (testid) => {
    await press(session, "Escape");
    await until(`${testid} closed`, () => run(`return !document.querySelector('[data-testid="${testid}"]');`));
  };

  await check("the duplicates dialog lists the identical files of the active folder", async () => {
    await press(session, "Escape");
    await openTyped(source);
    await untilPane(session, "the analysed folder", (p) => p.path === `local://${source}` && p.drawn === 3);
    await tool("Find Duplicate Files…");
    const groups = await until("the duplicate groups", () =>
      run(`
        const box = document.querySelector('[data-testid="duplicates-groups"]');
        return box ? [...box.querySelectorAll('.analysis-path')].map((e) => e.textContent) : null;
      `),
    );
    expect(
      JSON.stringify(groups.sort()) === JSON.stringify([path.join(source, "inner/two.txt"), path.join(source, "one.txt")]),
      `groups ${JSON.stringify(groups)}`,
    );
    await closeDialog("duplicates-dialog");
  });

  await check("the clean dialog shows the size tree of the folder, largest first", async () => {
    await tool("Clean Folder or Drive…");
    // From the main menu it first asks what to measure: the current folder, then the drives.
    const choices = await until("the chooser", () =>
      run(`
        const box = document.querySelector('[data-testid="clean-chooser"]');
        return box ? [...box.querySelectorAll('[data-testid="clean-choice"]')].map((e) => e.textContent) : null;
      `),
    );
    expect(choices[0] === `Current folder${source}`, `choices ${JSON.stringify(choices)}`);
    await click(session, '[data-testid="clean-choice"]');
    // The filter starts at 100 MB: every entry here is smaller, so only the remainder row shows.
    const rest = await until("the size tree", () =>
      run(`
        const tree = document.querySelector('[data-testid="clean-tree"]');
        return tree ? [...tree.querySelectorAll('.analysis-rest')].map((e) => e.textContent) : null;
      `),
    );
    expect(rest.length === 1 && rest[0].startsWith("3 smaller items"), `rest ${JSON.stringify(rest)}`);
    await click(session, '[data-testid="clean-dialog"] input[type="checkbox"]');
    const shown = await until("every entry with the filter off", async () => {
      const names = await run(
        `return [...document.querySelectorAll('[data-testid="clean-tree"] [role="treeitem"] .analysis-row__name')].map((e) => e.textContent);`,
      );
      return names.length === 3 ? names : null;
    });
    expect(shown[0] === "big.bin" && shown[1].startsWith("inner"), `order ${JSON.stringify(shown)}`);

    // A row's menu moves that row alone to the trash when nothing is selected.
    fs.writeFileSync(path.join(source, "scrap.bin"), Buffer.alloc(200_000, 1));
    await run(`[...document.querySelectorAll('[data-testid="clean-dialog"] button')].find((b) => b.textContent === 'Scan again').click();`);
    await until("the new scan", async () => {
      const names = await run(
        `return [...document.querySelectorAll('[data-testid="clean-tree"] [role="treeitem"] .analysis-row__name')].map((e) => e.textContent);`,
      );
      return names.length === 4 ? names : null;
    });
    const rowSelector = '[data-testid="clean-tree"] [role="treeitem"]:nth-child(2)';
    // The tree may be drawn again meanwhile (a scan that ends): the row is read once it is there.
    const second = await until("the second row", () =>
      run(`return document.querySelector(arguments[0])?.querySelector('.analysis-row__name')?.textContent ?? null;`, rowSelector),
    );
    expect(second === "scrap.bin", `second row ${second}`);
    await rightClick(session, rowSelector);
    const entries = await until("the row menu", () =>
      run(`
        const menu = document.querySelector('[data-testid="clean-row-menu"]');
        return menu ? [...menu.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent) : null;
      `),
    );
    expect(JSON.stringify(entries) === JSON.stringify(["Move to Trash", "Show in folder"]), `menu ${JSON.stringify(entries)}`);
    await run(`[...document.querySelectorAll('[data-testid="clean-row-menu"] [role="menuitem"]')][0].click();`);
    await until("scrap.bin in the trash", () => !fs.existsSync(path.join(source, "scrap.bin")));
    // The notice below lasts a few seconds: trash-list runs meanwhile.
    const listed = trashList();
    listed.catch(() => undefined);
    await until("the row gone", async () => {
      const names = await run(
        `return [...document.querySelectorAll('[data-testid="clean-tree"] [role="treeitem"] .analysis-row__name')].map((e) => e.textContent);`,
      );
      return names.length === 3 && !names.includes("scrap.bin");
    });
    // trash-list has read the trash first: the notice lasts a few seconds, and its Undo is clicked as soon
    // as the notice is seen.
    expect((await listed).some((p) => p.endsWith("/quarterly-report/scrap.bin")), "trash-list misses scrap.bin");
    // The window says so, and its Undo brings the file back.
    const notice = "\u201cscrap.bin\u201d moved to the Trash";
    const found = await until("the trash notice", () =>
      run(
        `const n = [...document.querySelectorAll('[data-testid="notice"]')].find((e) => e.textContent.includes(arguments[0]));
         if (!n) return null;
         const undo = n.querySelector('[data-testid="notice-action"][data-label="Undo"]');
         undo?.click();
         return { undo: !!undo };`,
        notice,
      ),
    ).catch(async (e) => {
      const shown = await run(`return [...document.querySelectorAll('[data-testid="notice"]')].map((n) => n.textContent);`);
      throw new Error(`${e.message}; notices shown: ${JSON.stringify(shown)}`);
    });
    expect(found.undo, "the trash notice has no Undo");
    await until("scrap.bin back from the trash", () => fs.existsSync(path.join(source, "scrap.bin")));
    // The comparison below expects the folder as it was.
    fs.rmSync(path.join(source, "scrap.bin"));

    await click(session, '[data-testid="clean-choose-again"]');
    await until("the chooser again", () => run(`return !!document.querySelector('[data-testid="clean-chooser"]');`));
    // Measured again; "Show in folder" on a file opens its folder with the file selected.
    await click(session, '[data-testid="clean-choice"]');
    await until("the size tree again", () => run(`return !!document.querySelector('[aria-label="Show big.bin in folder"]');`));
    await click(session, '[aria-label="Show big.bin in folder"]');
    await until("the clean dialog closed", () => run(`return !document.querySelector('[data-testid="clean-dialog"]');`));
    await untilPane(session, "big.bin selected in its folder", (p) => p.path === `local://${source}` && p.selected.join() === "big.bin");
  });

  await check("the compare dialog compares two folders and applies the sync", async () => {
    await tool("Compare and Sync Folders…");
    await until("the compare dialog", () => run(`return !!document.querySelector('[data-testid="compare-destination"]');`));
    await click(session, '[data-testid="compare-destination"]');
    await typeText(session, destination);
    await click(session, '[data-testid="compare-run"]');
    const line = await until("the comparison", () =>
      run(`return document.querySelector('[data-testid="compare-result"]')?.textContent ?? null;`),
    );
    expect(line.startsWith("complete · 5 entries · 4 selected"), line);
    // The result line may still be settling under the pointer: click again until the button takes it.
    await until("the apply button clicked", async () => {
      try {
        await click(session, '[data-testid="compare-apply"]');
        return true;
      } catch (e) {
        if (String(e).includes("intercepted")) return null;
        throw e;
      }
    });
    await until("the copies on the disk", () => fs.existsSync(path.join(destination, "inner", "two.txt")));
    let diff = "";
    try {
      execFileSync("diff", ["-r", source, destination], { encoding: "utf8" });
    } catch (e) {
      diff = e.stdout;
    }
    expect(diff === `Only in ${destination}: kept.txt\n`, `diff ${JSON.stringify(diff)}`);
    await until("the applied comparison dropped", () => run(`return !document.querySelector('[data-testid="compare-result"]');`));
    await closeDialog("compare-dialog");
  });

  await check("the jump list opens a visited folder by keyboard", async () => {
    await openTyped(destination);
    await untilPane(session, "the copy", (p) => p.path === `local://${destination}`);
    await press(session, "Control", "k");
    await until("the jump dialog", () => run(`return document.activeElement?.dataset?.testid === 'jump-input';`));
    await typeText(session, "quartrly");
    await until("the analysed folder first", () =>
      run(`
        const row = document.querySelector('[data-testid="jump-rows"] [role="option"][aria-selected="true"]');
        return row && row.getAttribute('aria-label') === arguments[0];
      `, source),
    );
    await press(session, "Enter");
    await untilPane(session, "the analysed folder again", (p) => p.path === `local://${source}`);
    expect((await activePane(session)).path === `local://${source}`, "jumped elsewhere");
  });
}
