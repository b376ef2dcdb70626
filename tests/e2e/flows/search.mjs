// Searching from the window: a query typed into the search view, results streaming in, arranged in the
// three layouts and ranked, one opened, the search saved and run again from the saved searches.
import fs from "node:fs";
import path from "node:path";
import {
  check,
  click,
  configHome,
  dragUntil,
  expect,
  press,
  readSettings,
  typeText,
  until,
  windowHelpers,
  work,
} from "../harness.mjs";

export default async function searching(t) {
  const { session } = t;
  const { activeView, openTyped } = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const root = path.join(work, "search tree");
  for (let i = 0; i < 40; i++) {
    const dir = path.join(root, `part${i % 4}`, `deep${i % 2}`);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(
      path.join(dir, `report-${i}.txt`),
      i % 3 === 0 ? "the quarterly needle\n" : "nothing\n",
    );
  }
  fs.mkdirSync(path.join(root, "Report folder"));
  fs.writeFileSync(path.join(root, "drag-me.txt"), "dragged\n");
  fs.mkdirSync(path.join(root, "drag-target"));
  fs.writeFileSync(path.join(root, "secret-notes.txt"), "shown\n");
  fs.mkdirSync(path.join(root, ".stash"));
  fs.writeFileSync(path.join(root, ".stash", "secret-plans.txt"), "kept out of sight\n");
  // Replaces the text of the search field.
  const retype = async (text) => {
    await click(session, 'input[data-testid="search-field"]');
    await press(session, "Control", "a");
    await typeText(session, text);
  };
  const hits = () =>
    run(
      `return [...document.querySelectorAll('[data-testid="search-hit"]')].map((e) => e.dataset.path);`,
    );
  const state = () =>
    run(`
      const v = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="search-view"]');
      if (!v) return null;
      return {
        status: v.querySelector('[data-testid="search-status"]')?.textContent ?? "",
        summary: v.querySelector('[data-testid="search-summary"]')?.textContent ?? "",
        busy: v.querySelector('[data-testid="search-results"]')?.getAttribute('aria-busy') === 'true',
        folders: v.querySelectorAll('[data-testid="search-folder-row"]').length,
        chips: [...v.querySelectorAll('[data-testid="search-chip"]')].map((c) => c.textContent),
        footer: v.querySelector('[data-testid="search-hidden-footer"] span')?.textContent ?? null,
        facts: v.querySelector('[data-testid="search-info"]')?.dataset.facts ?? null,
        scope: v.querySelector('.search-bar__scope')?.textContent ?? "",
        selected: [...v.querySelectorAll('[data-testid="search-hit"][aria-selected="true"]')].map((e) => e.dataset.path),
        field: document.activeElement?.dataset?.testid === 'search-field' ? 'field' : document.activeElement?.dataset?.testid ?? null,
      };
    `);

  await check(
    "search: Ctrl+F opens the search view and typed text streams results from the subfolders",
    async () => {
      await openTyped(root);
      await until(
        "the tree shown",
        async () =>
          (await run(
            `return document.querySelector('[data-testid^="pane-"][data-active="true"]')?.dataset.path`,
          )) === `local://${root}`,
      );
      await activeView();
      await press(session, "Control", "f");
      await until(
        "the search field focused",
        async () => (await state())?.field === "field",
      );
      await typeText(session, "report");
      const shown = await until("41 results", async () => {
        const s = await state();
        return s && !s.busy && s.summary.startsWith("41 results") ? s : null;
      });
      expect(
        shown.summary === "41 results in 5 folders",
        `summary ${shown.summary}`,
      );
      const paths = await hits();
      expect(
        paths.every((p) => p.startsWith(`local://${root}/`)),
        `paths ${paths.slice(0, 3)}`,
      );
    },
  );

  await check(
    "search: hidden entries left out are named under the results, and one click searches them too",
    async () => {
      await retype("secret");
      const first = await until("the one visible secret", async () => {
        const s = await state();
        return s && !s.busy && s.summary === "1 result in 1 folder" && s.footer ? s : null;
      });
      expect(first.footer === "Hidden files and folders were not searched.", `footer ${first.footer}`);
      expect(/^Looked at \d+ entries\.$/.test(first.facts ?? ""), `facts ${first.facts}`);
      await run(
        `[...document.querySelectorAll('[data-testid="search-hidden-footer"] button')].find((b) => b.textContent === "Also search hidden files and folders").click();`,
      );
      const all = await until("the hidden secret too", async () => {
        const s = await state();
        return s && !s.busy && s.summary === "2 results in 2 folders" ? s : null;
      });
      expect(all.footer === null && all.chips.includes("Hidden files"), JSON.stringify(all));
      expect((await hits()).includes(`local://${root}/.stash/secret-plans.txt`), "the hidden file is not a hit");
      await click(session, '[aria-label="Remove filter Hidden files"]');
      await retype("report");
      await until("the 41 results again", async () => {
        const s = await state();
        return s && !s.busy && s.summary === "41 results in 5 folders" ? s : null;
      });
    },
  );

  await check(
    "search: the layouts arrange the results; By folder groups them, Tree nests them",
    async () => {
      await click(session, '[data-testid="layout-grouped"]');
      await until("folder rows", async () => (await state()).folders > 0);
      await click(session, '[data-testid="layout-tree"]');
      await until(
        "the tree layout stored",
        async () => readSettings().searchLayout === "tree",
      );
      await click(session, '[data-testid="layout-flat"]');
      await until(
        "flat rows",
        async () => (await state()).folders === 0 && (await hits()).length > 0,
      );
    },
  );

  await check(
    "search: a content search finds the files holding the text",
    async () => {
      await click(session, '[data-testid="search-target-contents"]');
      await retype("needle");
      const s = await until("14 files", async () => {
        const st = await state();
        return st && !st.busy && st.summary.startsWith("14 files") ? st : null;
      });
      expect(
        s.summary === "14 files · 14 matching lines",
        `summary ${s.summary}`,
      );
    },
  );

  await check(
    "search: the field is 34 pixels high; a flat content hit shows a 28-pixel icon, its first line, its count and a tooltip",
    async () => {
      const r = await run(`
        const v = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="search-view"]');
        const hit = v.querySelector('[data-testid="search-hit"]');
        const icon = hit?.querySelector('[style*="width"]');
        return {
          field: v.querySelector('input[data-testid="search-field"]').getBoundingClientRect().height,
          icon: icon ? icon.getBoundingClientRect().width : null,
          second: hit?.querySelector('.search-row__second')?.textContent ?? null,
          count: hit?.querySelector('[data-testid="search-count"]')?.getAttribute('title') ?? null,
          tooltip: hit?.getAttribute('title') ?? null,
        };
      `);
      expect(r.field === 34, `the field is ${r.field} px high`);
      expect(r.icon === 28, `the icon is ${r.icon} px wide`);
      expect(r.second === "1: the quarterly needle", `second line ${JSON.stringify(r.second)}`);
      expect(r.count === "1 matching line", `count ${JSON.stringify(r.count)}`);
      const lines = (r.tooltip ?? "").split("\n");
      expect(lines.length === 4 && lines[1].startsWith(`This computer \u203a ${root}/`) && lines[3] === "1: the quarterly needle", `tooltip ${JSON.stringify(r.tooltip)}`);
    },
  );

  await check(
    "search: the search is saved and runs again from Saved searches",
    async () => {
      await click(session, '[data-testid="saved-searches"]');
      await click(session, '[data-testid="save-search"]');
      await until("the name prompt", async () =>
        run(`return !!document.querySelector('[data-testid="prompt-input"]')`),
      );
      await run(
        `const i = document.querySelector('[data-testid="prompt-input"]'); i.focus(); i.select();`,
      );
      await typeText(session, "Needles");
      await click(session, '[data-testid="prompt-ok"]');
      await until("library.json holds the search", async () => {
        try {
          const lib = JSON.parse(
            fs.readFileSync(
              path.join(configHome, "tovrel", "library.json"),
              "utf8",
            ),
          );
          return lib.queries?.Needles?.content === "needle";
        } catch {
          return false;
        }
      });
      await click(session, '[data-testid="close-search"]');
      await until("the search closed", async () => (await state()) === null);
      await press(session, "Control", "f");
      await until("the search view", async () => (await state()) !== null);
      await click(session, '[data-testid="saved-searches"]');
      await until("the saved search listed", async () =>
        run(`return !!document.querySelector('[data-testid="saved-search"]')`),
      );
      await click(session, '[data-testid="saved-search"]');
      await until("its 14 files again", async () => {
        const st = await state();
        return st && !st.busy && st.summary.startsWith("14 files");
      });
    },
  );

  // Sets a choice of the filters panel as the user would pick it.
  const choose = (testid, value) =>
    run(
      `const s = document.querySelector('[data-testid="' + arguments[0] + '"]');
       s.value = arguments[1];
       s.dispatchEvent(new Event('change', { bubbles: true }));`,
      testid,
      value,
    );
  const results = async (want) =>
    until(want, async () => {
      const st = await state();
      return st && !st.busy && st.summary.startsWith(want) ? st : null;
    });

  await check(
    "search: filters narrow the results and show as chips that remove them",
    async () => {
      await click(session, '[data-testid="search-target-names"]');
      await retype("report");
      await results("41 results");
      await click(session, '[data-testid="search-filters"]');
      await until("the filters panel", async () =>
        run(`return !!document.querySelector('[data-testid="search-filters-panel"]')`),
      );
      await choose("filter-kind", "folders");
      const folders = await results("1 result");
      expect(
        JSON.stringify(folders.chips) === '["Folders only"]',
        `chips ${folders.chips}`,
      );
      expect(
        (await hits())[0] === `local://${root}/Report folder`,
        "the folder hit",
      );
      await click(session, '[aria-label="Remove filter Folders only"]');
      await results("41 results");
      // Extensions are typed into their tag field; a comma ends one.
      await run(`
        const l = [...document.querySelectorAll('[data-testid="search-filters-panel"] label')].find((e) => e.textContent.startsWith('Extensions'));
        document.getElementById(l.htmlFor).focus();
      `);
      await typeText(session, ".MD,");
      const none = await until("the empty state", async () => {
        const st = await state();
        return st && !st.busy && st.chips.includes(".md") ? st : null;
      });
      expect(JSON.stringify(none.chips) === '[".md"]', `chips ${none.chips}`);
      await click(session, '[data-testid="filter-done"]');
      await click(session, '[data-testid="empty-clear-filters"]');
      const back = await results("41 results");
      expect(back.chips.length === 0, `chips left ${back.chips}`);
    },
  );

  await check(
    "search: Left closes the tree folder of the cursor hit and moves to the next hit outside it",
    async () => {
      await click(session, '[data-testid="layout-tree"]');
      await until("folder rows of the finished search", async () => {
        const s = await state();
        return s.folders > 0 && !s.busy;
      });
      // Each partN holds one folder deepN: one row "partN / deepN" with its ten hits. The list draws only
      // the rows in sight, and moving the cursor may scroll it: the first folder row is read at the top.
      const firstFolder = () =>
        run(`
          document.querySelector('[data-testid="search-results"]').scrollTop = 0;
          const f = document.querySelector('[data-testid="search-folder-row"]');
          return f && { label: f.textContent, open: f.getAttribute('aria-expanded') === 'true' };
        `);
      const folder = await firstFolder();
      expect(folder.label.includes("part0 / deep0") && folder.open, `first folder ${JSON.stringify(folder)}`);
      await run(`document.querySelector('[data-testid="search-results"]').focus();`);
      await press(session, "ArrowDown");
      await until("the first hit selected", async () => (await state()).selected.length === 1);
      expect(
        (await state()).selected[0].startsWith(`local://${root}/part0/deep0/`),
        "the first hit is not in part0/deep0",
      );
      await until("the results list focused", () =>
        run(`return !!document.activeElement?.closest('[data-testid="search-results"]');`),
      );
      await press(session, "ArrowLeft");
      const st = await until("the hit after it selected", async () => {
        const s = await state();
        return s.selected.length === 1 && !s.selected[0].includes("/part0/") ? s : null;
      });
      expect(
        st.selected[0] === `local://${root}/Report folder`,
        `selected ${st.selected}`,
      );
      await press(session, "ArrowRight");
      expect(
        (await state()).selected[0] === `local://${root}/Report folder`,
        "Right on a hit without contents moved",
      );
      await until("the folder closed", async () => {
        const f = await firstFolder();
        return f.label.includes("part0 / deep0") && !f.open;
      }).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify({ folder: await firstFolder(), state: await state() })}`);
      });
    },
  );

  await check(
    "search: the selected hit is saved as a collection, opened from the library, and the saved search removed",
    async () => {
      await click(session, '[data-testid="layout-flat"]');
      await until("flat rows", async () => (await state()).folders === 0);
      const picked = (await hits()).find((p) => p.endsWith(".txt"));
      await click(session, `[data-testid="search-hit"][data-path="${picked}"]`);
      await until("the hit selected", async () => (await state()).selected.length === 1);
      await click(session, '[data-testid="saved-searches"]');
      await click(session, '[data-testid="manage-saved"]');
      await until("the library lists Needles", async () =>
        run(
          `return [...document.querySelectorAll('[data-testid="library-row"]')].some((r) => r.textContent.includes('Needles'))`,
        ),
      );
      await run(`
        [...document.querySelectorAll('[data-testid="library-tabs"] label')].find((l) => l.textContent === 'Collections').click();
      `);
      await click(session, '[data-testid="library-name"]');
      await typeText(session, "Picked");
      await click(session, '[data-testid="library-save-selection"]');
      const lib = () =>
        JSON.parse(fs.readFileSync(path.join(configHome, "tovrel", "library.json"), "utf8"));
      await until("library.json holds the collection", async () => {
        try {
          const c = lib().collections?.Picked;
          return Array.isArray(c) && c.length === 1;
        } catch {
          return false;
        }
      });
      // The dialog lists the collection once the save has answered.
      await until("the collection's row", () => run(`return !!document.querySelector('[data-testid="library-open"]');`));
      await click(session, '[data-testid="library-open"]');
      const shown = await until("the collection shown", async () => {
        const st = await state();
        return st && st.scope.startsWith("Saved collection") ? st : null;
      });
      expect(shown.summary.startsWith("1 result"), `summary ${shown.summary}`);
      expect(
        (await hits())[0] === picked,
        "the collection's file",
      );
      await click(session, '[data-testid="saved-searches"]');
      await click(session, '[data-testid="manage-saved"]');
      await until("the library rows", async () =>
        run(`return document.querySelectorAll('[data-testid="library-row"]').length > 0`),
      );
      await run(`
        const row = [...document.querySelectorAll('[data-testid="library-row"]')].find((r) => r.textContent.includes('Needles'));
        row.querySelector('[data-testid="library-remove"]').click();
      `);
      await until("library.json without Needles", async () => !lib().queries?.Needles);
      await press(session, "Escape");
      await until("the dialog closed", async () =>
        run(`return !document.querySelector('[data-testid="library-dialog"]')`),
      );
    },
  );

  await check(
    "search: a hit dragged onto a folder hit is moved into that folder",
    async () => {
      await retype("drag");
      await until("the two drag hits", async () => (await hits()).length === 2);
      const pointOf = (selector) =>
        run(
          `const el = document.querySelector(arguments[0]);
           if (!el) return null;
           const r = el.getBoundingClientRect();
           return { x: Math.round(window.screenX + r.left + Math.min(40, r.width / 2)), y: Math.round(window.screenY + r.top + r.height / 2) };`,
          selector,
        );
      const target = `[data-testid="search-hit"][data-path="local://${root}/drag-target"]`;
      await dragUntil(
        session,
        "drag-me.txt moved into drag-target",
        async () => {
          const a = await pointOf(`[data-testid="search-hit"][data-path="local://${root}/drag-me.txt"]`);
          const b = a && (await pointOf(target));
          return b ? { a, b } : null;
        },
        target,
        () =>
          fs.existsSync(path.join(root, "drag-target", "drag-me.txt")) &&
          !fs.existsSync(path.join(root, "drag-me.txt")),
      );
    },
  );

  await check(
    "search: double-clicking a folder hit opens it and closes the search",
    async () => {
      await click(session, '[data-testid="search-target-names"]');
      await retype("Report folder");
      await until("the folder hit", async () =>
        (await hits()).includes(`local://${root}/Report folder`),
      );
      await run(`
      const row = [...document.querySelectorAll('[data-testid="search-hit"]')].find((e) => e.dataset.path.endsWith('/Report folder'));
      row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    `);
      await until(
        "the folder open",
        async () =>
          (await run(
            `return document.querySelector('[data-testid^="pane-"][data-active="true"]')?.dataset.path`,
          )) === `local://${root}/Report folder`,
      );
      expect((await state()) === null, "the search view is still shown");
    },
  );
}
