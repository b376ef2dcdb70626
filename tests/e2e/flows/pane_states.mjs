// What a pane shows as the user moves on: a search left behind by each way of going to another folder,
// a name search of this folder alone in the pane's own view, a server that goes away while its folder
// is shown and one connected again, and keys typed right after the command palette's shortcut.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  check,
  click,
  env,
  expect,
  here,
  press,
  readSettings,
  sleep,
  typeText,
  until,
  untilPane,
  windowHelpers,
  work,
} from "../harness.mjs";
import { ALIAS, ensureSshServer } from "./ssh.mjs";

export default async function paneStates(t) {
  const { session } = t;
  const { activeView, openTyped, names, openMenu, confirmation } = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const root = path.join(work, "pane states");
  const documents = path.join(root, "Documents");
  const pictures = path.join(root, "Pictures");
  for (const d of [documents, pictures]) fs.mkdirSync(d, { recursive: true });
  for (let i = 1; i <= 12; i++) fs.writeFileSync(path.join(documents, `needle-${i}.txt`), "needle\n");
  for (const n of ["beach.png", "hill.png"]) fs.writeFileSync(path.join(pictures, n), "");
  const at = (folder) => `local://${folder}`;

  // The active pane's search: whether its view is drawn, its hits, and whether the file view is there.
  const searchShown = () =>
    run(`
      const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
      return {
        view: !!pane?.querySelector('[data-testid="search-view"]'),
        hits: pane ? pane.querySelectorAll('[data-testid="search-hit"]').length : 0,
        results: !!pane?.querySelector('[data-testid="search-results"]'),
        fileView: !!pane?.querySelector('[data-testid="file-view"]'),
        status: pane?.querySelector('[data-testid="search-status"]')?.textContent ?? null,
      };
    `);
  // Searches the active pane's folder by name, with the field the search opens with.
  const searchFor = async (text) => {
    await activeView();
    await press(session, "Control", "f");
    await until("the search field focused", () => run(`return document.activeElement?.dataset?.testid === 'search-field' || null;`));
    await typeText(session, text);
  };
  // A search of the folder's subfolders, its 12 hits listed, then the tab moved on by `leave`.
  const leaveSearch = async (from, leave, to, shown) => {
    await openTyped(from);
    await untilPane(session, `the folder ${path.basename(from)}`, (p) => p.path === at(from));
    await searchFor("needle");
    await until("the 12 hits", async () => (await searchShown()).hits === 12);
    await leave();
    await untilPane(session, `the folder ${path.basename(to)} shown`, (p) => p.path === at(to));
    const s = await until("the search gone", async () => {
      const now = await searchShown();
      return !now.view && now.fileView ? now : null;
    }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await searchShown())}`);
    });
    expect(s.hits === 0, `${s.hits} hits left`);
    const listed = await until("the folder's own entries", async () => {
      const n = await names();
      return JSON.stringify(n) === JSON.stringify(shown) ? n : null;
    }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await names())}`);
    });
    expect(listed.length === shown.length, `entries ${JSON.stringify(listed)}`);
  };

  await check("a search ends when its tab goes to another folder by the folder tree", () =>
    leaveSearch(
      root,
      async () => {
        const row = `[data-testid="tree-node"][data-path="${at(pictures)}"]`;
        await until("the tree row of Pictures", () => run(`return !!document.querySelector(arguments[0]) || null;`, row));
        await run(`document.querySelector(arguments[0]).focus();`, row);
        await press(session, "Enter");
      },
      pictures,
      ["beach.png", "hill.png"],
    ),
  );

  await check("a search ends when its tab goes to another folder by the location entry", () =>
    leaveSearch(
      root,
      async () => {
        // From the search field: Ctrl+L reaches the window wherever the focus is.
        await press(session, "Control", "l");
        await until("the location entry focused", () => run(`return document.activeElement?.dataset?.testid === 'path-input' || null;`));
        await typeText(session, pictures);
        await press(session, "Enter");
      },
      pictures,
      ["beach.png", "hill.png"],
    ),
  );

  await check("a search ends when its tab goes to another folder by a crumb", () =>
    leaveSearch(documents, () => click(session, `[data-testid="crumb"][data-path="${at(root)}"]`), root, ["Documents", "Pictures"]),
  );

  await check("a search ends when its tab goes to another folder by Back", async () => {
    await openTyped(pictures);
    await untilPane(session, "Pictures", (p) => p.path === at(pictures));
    await leaveSearch(root, () => click(session, '[data-testid="nav-back"]'), pictures, ["beach.png", "hill.png"]);
  });

  await check("a name search of this folder alone filters the pane's own view, which keeps its sort, view and count", async () => {
    const subfolders = readSettings()?.searchSubfolders ?? true;
    const scope = (label) =>
      run(
        `[...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [aria-label="Search scope"] [role="radio"]')].find((b) => b.textContent === arguments[0])?.click();`,
        label,
      );
    await searchFor("beach");
    await scope("This folder");
    const pane = () =>
      run(`
        const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
        return {
          sort: pane.querySelector('[data-testid="sort-button"]')?.disabled ?? null,
          view: pane.querySelector('[data-testid="view-button"]')?.disabled ?? null,
          status: pane.querySelector('[data-testid="status-text"]')?.textContent ?? null,
          empty: pane.querySelector('[data-testid="file-view"] [data-testid="empty-state"]')?.textContent ?? null,
        };
      `);
    try {
      const s = await until("the view filtered", async () => {
        const now = await searchShown();
        return now.fileView && !now.results && JSON.stringify(await names()) === '["beach.png"]' ? now : null;
      }).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await searchShown())} ${JSON.stringify(await names())}`);
      });
      expect(s.status === "1 match", `the search says ${JSON.stringify(s.status)}`);
      const p = await pane();
      expect(p.sort === false && p.view === false, `sort and view disabled: ${JSON.stringify(p)}`);
      expect(p.status?.startsWith("1 item"), `the status bar says ${JSON.stringify(p.status)}`);
      await click(session, 'input[data-testid="search-field"]');
      await press(session, "Control", "a");
      await typeText(session, "zzz");
      const none = await until("the view's empty state", async () => ((await pane()).empty ?? "").includes("No results for “zzz”") || null);
      expect(none, "no empty state");
    } finally {
      // The scope chosen is kept as the preference of later searches.
      await scope(subfolders ? "Subfolders" : "This folder");
      await click(session, '[data-testid="close-search"]');
      await until("the search closed", async () => !(await searchShown()).view);
    }
  });

  await check("disconnecting a server while its folder is shown leaves the folder marked offline, with its age; the window's title names the server", async () => {
    await ensureSshServer();
    const remote = path.join(root, "remote");
    fs.mkdirSync(remote);
    for (const n of ["a.txt", "b.txt", "c.txt", "d.txt"]) fs.writeFileSync(path.join(remote, n), n);
    const location = `ssh://${ALIAS}${remote}`;
    await openTyped(location);
    await untilPane(session, "the server's folder listed", (p) => p.path === location && p.count === 4, 60_000);
    const shown = () =>
      run(`
        const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
        return { offline: pane.classList.contains('pane--offline'), status: pane.querySelector('[data-testid="status-text"]')?.textContent ?? null };
      `);
    expect(!(await shown()).offline, "marked offline while connected");
    await click(session, `[data-testid="sidebar-server"][data-path^="ssh://${ALIAS}"] [data-testid="server-options"]`);
    const items = await until("the server menu", openMenu);
    const disconnect = items.map(([label]) => label).find((l) => l.startsWith("Disconnect Server"));
    expect(disconnect, `the menu holds ${JSON.stringify(items)}`);
    await click(session, `[data-testid="popup-menu"] [data-testid="menu-item"][data-label="${disconnect}"]`);
    // Disconnecting a server that tabs show asks first.
    await until("the confirmation or the server disconnected", async () => (await confirmation()) !== null || (await shown()).offline || null);
    if (await confirmation()) await click(session, '[data-testid="confirm-ok"]');
    const s = await until("the pane offline", async () => {
      const now = await shown();
      return now.offline && now.status === "4 items · Offline, last loaded just now" ? now : null;
    }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await shown())}`);
    });
    expect(s.offline, "not offline");
    // The window's title names the server the active tab shows, connected or not.
    const title = await until("the title", async () => {
      const now = await run(`return document.title;`);
      return now === `remote \u2014 ${ALIAS} \u2014 Tovrel` ? now : null;
    }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await run(`return document.title;`))}`);
    });
    expect(title, "no title");
    await openTyped(root);
    await untilPane(session, "the local folder again", (p) => p.path === at(root));
  });

  await check("a server connected again never reads offline: not while it connects, nor once its rows came", async () => {
    const remote = path.join(root, "remote");
    const location = `ssh://${ALIAS}${remote}`;
    // Every look of the server's pane from the navigation on: its offline mark and its status bar.
    await run(`
      const seen = (window.__serverPane = []);
      const look = () => {
        const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
        if (!pane?.dataset.path?.startsWith('ssh://')) return;
        const now = (pane.classList.contains('pane--offline') ? 'marked offline: ' : '') + (pane.querySelector('[data-testid="status-text"]')?.textContent ?? '');
        if (seen[seen.length - 1] !== now) seen.push(now);
      };
      window.__serverPaneWatch = new MutationObserver(look);
      window.__serverPaneWatch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['class', 'data-path'] });
    `);
    let seen = [];
    try {
      await openTyped(location);
      await untilPane(session, "the server's folder listed", (p) => p.path === location && p.count === 4, 60_000);
      // The devices are read again after the rows came; the pane must not read offline meanwhile.
      await sleep(3000);
    } finally {
      seen = await run(`window.__serverPaneWatch.disconnect(); return window.__serverPane;`);
    }
    expect(seen.length > 0 && seen.every((s) => !s.startsWith("marked offline") && !s.includes("Offline")), `the pane read ${JSON.stringify(seen)}`);
    await openTyped(root);
    await untilPane(session, "the local folder again", (p) => p.path === at(root));
  });

  await check("keys typed right after Ctrl+Shift+P go into the palette, not the view's filter; the palette stands 12% from the top", async () => {
    await activeView();
    await untilPane(session, "the view focused", (p) => p.focusInView);
    // The shortcut and the word from the X keyboard in one go, while the page is busy (as on a loaded
    // machine or behind a folder streaming in): the page takes them one after the other once it is free,
    // before the palette has taken the focus.
    await run(`setTimeout(() => { const end = Date.now() + 1500; while (Date.now() < end); }, 0);`);
    const typed = spawnSync("/usr/bin/python3", [path.join(here, "xkey.py"), "Control_L+Shift_L+p", ..."theme"], { env, stdio: "inherit" });
    expect(typed.status === 0, `xkey.py ended with ${typed.status}`);
    const got = await until("the palette with the word", () =>
      run(`
        const input = document.querySelector('[data-testid="palette-input"]');
        return input && input.value === 'theme' ? { value: input.value, focused: document.activeElement === input } : null;
      `),
    ).catch(async (e) => {
      const seen = await run(`return { value: document.querySelector('[data-testid="palette-input"]')?.value ?? null, filter: document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="filter-input"]')?.value ?? null };`);
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
    expect(got.focused, "the palette's field lost the focus");
    const filter = await run(`return document.querySelector('[data-testid^="pane-"][data-active="true"] .filter-box input')?.value ?? null;`);
    expect(filter === null, `the view's filter holds ${JSON.stringify(filter)}`);
    // The palette stands 12% of the window's height from the top, where the jump list stands too.
    const frameTop = () =>
      run(`
        const box = document.querySelector('[data-testid="command-palette"] .mantine-Modal-content')?.getBoundingClientRect();
        return box ? { top: box.top, want: window.innerHeight * 0.12 } : null;
      `);
    await until("the palette 12% from the top", async () => {
      const f = await frameTop();
      return f && Math.abs(f.top - f.want) <= 2 ? f : null;
    }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await frameTop())}`);
    });
    await press(session, "Escape");
    await until("the palette closed", () => run(`return !document.querySelector('[data-testid="palette-input"]') || null;`));
  });
}
