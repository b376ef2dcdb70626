// Searching from the window: a query typed into the search view, results streaming in, arranged in the
// three layouts and ranked, one opened, the search saved and run again from the saved searches.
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
