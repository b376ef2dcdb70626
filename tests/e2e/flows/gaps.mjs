// What a new user reaches first: a zip archive opens in the tab, Ctrl+Alt+C compares, Ctrl+S selects by
// a pattern, the folder tools are in the palette and run from it, the main menu offers a new window,
// editing the tags of several items keeps the tags only some of them carry, Ctrl+Shift+E shows the
// quick filters, and a name search draws each hit's name on one line with its folder as the window
// shows folders. A big folder says it is loading until the view holds all of it, and its count of items
// stays readable in a narrow pane's Size column; the sidebar's Trash
// opens under its own name; Properties shows the location and the grouped byte count and gives the
// focus back to the view; a refused name is told under the rename editor; Ctrl+Shift+Tab from the X
// keyboard goes to the previous tab.
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  check,
  click,
  dataHome,
  env,
  expect,
  here,
  home,
  ipc,
  numberedFolder,
  press,
  sleep,
  trashRoot,
  typeText,
  until,
  untilPane,
  windowHelpers,
  work,
} from "../harness.mjs";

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
  // 2,911 bytes: Properties groups the exact count.
  fs.writeFileSync(path.join(dir, "notes.txt"), "n".repeat(2911));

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

  await check("Ctrl+Alt+C opens Compare on the folder", async () => {
    await activeView();
    await press(session, "Control", "Alt", "c");
    const source = await until("the compare dialog", () =>
      run(`
        const el = document.querySelector('[data-testid="compare-source"]');
        if (!el) return null;
        return { value: (el.matches('input') ? el : el.querySelector('input'))?.value ?? '' };`),
    ).then((f) => f.value);
    expect(source === dir || source === `local://${dir}`, `compare starts from ${source}`);
    await press(session, "Escape");
    await until("the compare dialog closed", () => run(`return document.querySelector('[data-testid="compare-dialog"]') ? null : true;`));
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
    await until("the main menu closed", () => run(`return document.querySelector('[data-testid="popup-menu"]') ? null : true;`));
    expect(found, "no New Window entry");
  });

  await check("saving the tags of two items unchanged, or with the partial tag typed again, keeps the tag only one of them carries", async () => {
    const tagged = path.join(work, "gaps-tags");
    fs.mkdirSync(tagged, { recursive: true });
    for (const n of ["one.txt", "two.txt"]) fs.writeFileSync(path.join(tagged, n), n);
    const openTags = async () => {
      // On a loaded machine the shortcut may reach the page before the view has the focus: it is pressed
      // again while no palette opened.
      const focused = () => run(`return document.activeElement?.dataset?.testid === 'palette-input' ? true : null;`);
      for (let round = 1; ; round++) {
        await activeView();
        await press(session, "Control", "Shift", "p");
        const opened = await until("the palette", focused, 5_000).catch(() => null);
        if (opened) break;
        const open = await run(`return !!document.querySelector('[data-testid="palette-input"]');`);
        if (open || round >= 4) {
          await until("the palette", focused);
          break;
        }
      }
      await typeText(session, "tag selected");
      // Enter runs the active row: it waits until the whole query is typed and the tags row is the one.
      await until("the tags row active", () =>
        run(
          `return document.querySelector('[data-testid="palette-input"]')?.value === 'tag selected' &&
             document.querySelector('[data-testid="palette-list"] [data-command="tags"][aria-selected="true"]') ? true : null;`,
        ),
      );
      await press(session, "Enter");
      // The palette gives the focus back to the view a moment after it closes, which on a loaded machine
      // may come after the dialog took it: once that is past, the field is focused again if it lost it.
      const inField = () => run(`return document.activeElement?.dataset?.testid === 'tags-input' ? true : null;`);
      await until("the tags field focused", inField);
      await sleep(500);
      if (!(await inField())) await run(`document.querySelector('[data-testid="tags-input"]').focus();`);
      await until("the tags field focused", inField);
    };
    const pills = () =>
      run(
        `return [...document.querySelectorAll('[data-testid="tag-pill"]')].map((p) => p.dataset.tag + (p.dataset.partial ? '?' : ''));`,
      );
    const save = async () => {
      // The drop-down of tags in use may lie over the button.
      await run(`document.querySelector('[data-testid="tags-save"]').click();`);
      await until("the tags dialog closed", () => run(`return document.querySelector('[data-testid="tags-input"]') ? null : true;`));
    };
    const stored = async () => {
      const answer = await ipc(session, "load_tags", { path: `local://${tagged}` });
      expect(answer.ok, `load_tags: ${JSON.stringify(answer.body)}`);
      return Object.fromEntries(Object.entries(answer.body).map(([k, v]) => [path.basename(k), [...v].sort().join(",")]));
    };
    await openTyped(tagged);
    await untilPane(session, "the folder to tag", (p) => p.path === `local://${tagged}` && p.drawn === 2);
    await selectEntry("one.txt");
    await openTags();
    await typeText(session, "a,b,");
    const typed = await until("two pills", async () => ((await pills()).length === 2 ? pills() : null));
    expect(JSON.stringify(typed) === JSON.stringify(["a", "b"]), `pills ${typed}`);
    await save();
    await selectEntry("two.txt");
    await openTags();
    await typeText(session, "a,");
    await until("one pill", async () => ((await pills()).length === 1 ? true : null));
    await save();
    await until("tags.json holds both", async () => {
      const s = await stored();
      return s["one.txt"] === "a,b" && s["two.txt"] === "a" ? true : null;
    });
    await activeView();
    await press(session, "Control", "a");
    await untilPane(session, "both selected", (p) => p.selected.length === 2);
    await openTags();
    const both = await until("the pills of both", async () => ((await pills()).length === 2 ? pills() : null));
    expect(JSON.stringify(both) === JSON.stringify(["a", "b?"]), `pills ${both}`);
    // The field has the focus, so the tags in use are offered; they leave Cancel and Save in sight and
    // within reach of the pointer.
    const reach = await until("the tags offered", () =>
      run(`
        const list = document.querySelector('[data-testid="tags-dialog"] [role="listbox"]');
        if (!list || list.getBoundingClientRect().height === 0) return null;
        const l = list.getBoundingClientRect();
        return [...document.querySelectorAll('[data-testid="tags-dialog"] button')]
          .filter((b) => b.textContent === 'Cancel' || b.textContent === 'Save')
          .map((b) => {
            const r = b.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            const apart = r.top >= l.bottom || r.bottom <= l.top || r.left >= l.right || r.right <= l.left;
            return b.textContent + ':' + (apart && b.contains(hit));
          });`),
    );
    expect(JSON.stringify(reach) === JSON.stringify(["Cancel:true", "Save:true"]), `buttons ${reach}`);
    // "2 items" is underlined with dots.
    const underline = await run(
      `const s = getComputedStyle(document.querySelector('.tags-dialog__count')); return s.textDecorationLine + ' ' + s.textDecorationStyle;`,
    );
    expect(underline === "underline dotted", `"2 items" drawn with ${underline}`);
    // The tag only one of them carries, typed again, stays on that one alone.
    await typeText(session, "b");
    await until("b typed", () => run(`return document.querySelector('[data-testid="tags-input"]')?.value === 'b' || null;`));
    await click(session, '[data-testid="tags-save"]');
    await until("the tags dialog closed", () => run(`return document.querySelector('[data-testid="tags-input"]') ? null : true;`));
    const after = await stored();
    expect(after["one.txt"] === "a,b" && after["two.txt"] === "a", `stored ${JSON.stringify(after)}`);
  });

  await check("Ctrl+Shift+E shows the quick filters, and a type narrows the folder", async () => {
    await press(session, "Escape");
    await openTyped(dir);
    await untilPane(session, "the folder to filter", (p) => p.path === `local://${dir}` && p.drawn === 5);
    await activeView();
    await press(session, "Control", "Shift", "e");
    const groups = await until("the quick filters bar", () =>
      run(`
        const bar = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="quick-filters"]');
        return bar ? [...bar.querySelectorAll('[role="group"]')].map((g) => g.getAttribute('aria-label')) : null;`),
    );
    expect(groups.includes("Filter by type") && groups.includes("Filter by modified date"), `groups ${groups}`);
    const chip = (label) =>
      run(
        `const l = [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="quick-filters"] label')].find((e) => e.textContent.startsWith(arguments[0]));
         if (l) l.click();
         return !!l;`,
        label,
      );
    expect(await chip("Images 3"), "no Images pill with its count");
    const images = await untilPane(session, "only the pictures", (p) => p.drawn === 3);
    expect(images.selected.length === 0, `selected ${images.selected}`);
    expect(await chip("Images"), "no Images pill");
    await untilPane(session, "every entry again", (p) => p.drawn === 5);
    await activeView();
    await press(session, "Control", "Shift", "e");
    await until("the bar closed", () =>
      run(`return document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="quick-filters"]') ? null : true;`),
    );
  });

  await check("a name search draws each hit's name on one line with the matched part marked", async () => {
    await activeView();
    await press(session, "Control", "f");
    await until("the search field", () => run(`return document.activeElement?.tagName === 'INPUT' ? true : null;`));
    await typeText(session, "0001");
    const shown = await until("the hit", () =>
      run(`
        const row = [...document.querySelectorAll('.search-row')].find((r) => r.textContent.includes('IMG_0001.JPG'));
        const title = row?.querySelector('.search-row__title');
        const mark = title?.querySelector('mark');
        if (!mark) return null;
        const t = title.getBoundingClientRect();
        const m = mark.getBoundingClientRect();
        return { text: title.textContent, height: t.height, markHeight: m.height, top: m.top - t.top, markWidth: m.width, width: t.width };`),
    );
    expect(shown.text === "IMG_0001.JPG", `name ${shown.text}`);
    expect(shown.height < shown.markHeight * 1.5 && Math.abs(shown.top) <= 4, `not on one line: ${JSON.stringify(shown)}`);
    expect(shown.markWidth < shown.width / 2, `the mark spans the row: ${JSON.stringify(shown)}`);
    const scope = await run(`return document.querySelector('.search-bar__scope')?.textContent ?? null;`);
    expect(scope === `Search in This computer \u203a ${dir}`, `search bar ${JSON.stringify(scope)}`);
    await press(session, "Escape");
  });

  await check("opening a zip archive's search hit browses the archive in the tab, as opening it from its folder does", async () => {
    await press(session, "Escape");
    await untilPane(session, "the folder again", (p) => p.path === `local://${dir}` && p.drawn === 5);
    await activeView();
    await press(session, "Control", "f");
    await until("the search field", () => run(`return document.activeElement?.tagName === 'INPUT' ? true : null;`));
    await typeText(session, "bundle");
    const hit = '[data-testid^="pane-"][data-active="true"] [data-testid="search-hit"][aria-label^="bundle.zip"]';
    await until("the archive's hit", () => run(`return !!document.querySelector(arguments[0]) || null;`, hit));
    await run(`document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, detail: 2 }));`, hit);
    const inside = await untilPane(session, "the archive's contents in the tab", (p) => p.path === `zip://${zip}::/` && p.drawn === 2);
    const left = await run(`return !!document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="search-view"]');`);
    expect(!left, `the search is still shown over ${inside.path}`);
    await press(session, "Alt", "ArrowLeft");
    await untilPane(session, "back in the folder", (p) => p.path === `local://${dir}` && p.drawn === 5);
  });

  await check("Properties shows the folder and the grouped byte count, and Escape gives the focus back to the view", async () => {
    await press(session, "Escape");
    await untilPane(session, "the folder again", (p) => p.path === `local://${dir}` && p.drawn === 5);
    await selectEntry("notes.txt");
    await press(session, "Alt", "Enter");
    const rows = await until("the measured size", () =>
      run(`
        const rows = Object.fromEntries([...document.querySelectorAll('[role="dialog"] tr')].map((r) => [r.querySelector('th')?.textContent, r.querySelector('td')?.textContent]));
        return rows.Size && rows.Size.includes('bytes') ? rows : null;`),
    );
    expect(rows.Location === `This computer \u203a ${dir}`, `location ${JSON.stringify(rows.Location)}`);
    expect(rows.Size.includes("(2,911 bytes)"), `size ${JSON.stringify(rows.Size)}`);
    await press(session, "Escape");
    await until("the dialog closed", () => run(`return document.querySelector('[role="dialog"]') ? null : true;`));
    await untilPane(session, "the view focused again", (p) => p.focusInView, 20_000).catch(async (e) => {
      const focused = await run(`const a = document.activeElement; return a ? a.tagName + ' ' + (a.dataset?.testid ?? '') + ' ' + a.className : null;`);
      throw new Error(`${e.message}; the focus is on ${focused}`);
    });
    await press(session, "ArrowUp");
    await untilPane(session, "the arrow moves on from notes.txt", (p) => p.cursor !== null && p.cursor !== "notes.txt");
  });

  await check("renaming to a name with a slash says why under the editor and keeps editing", async () => {
    await selectEntry("notes.txt");
    await press(session, "F2");
    await until("the name editor", () => run(`return document.querySelector('[data-testid="rename-input"]') ? true : null;`));
    await run(`const i = document.querySelector('[data-testid="rename-input"]'); i.select();`);
    await typeText(session, "a/b");
    await press(session, "Enter");
    const said = await until("the refusal", () =>
      run(`
        const e = document.querySelector('[data-testid="rename-error"]');
        const i = document.querySelector('[data-testid="rename-input"]');
        return e && i ? { text: e.textContent, value: i.value, notices: [...document.querySelectorAll('.mantine-Notification-title')].map((n) => n.textContent) } : null;`),
    );
    expect(said.text === "A name cannot contain \u201c/\u201d" && said.value === "a/b", `refusal ${JSON.stringify(said)}`);
    expect(!said.notices.includes("Something went wrong"), `notices ${said.notices}`);
    await press(session, "Escape");
    await until("the editor closed", () => run(`return document.querySelector('[data-testid="rename-input"]') ? null : true;`));
    expect(fs.existsSync(path.join(dir, "notes.txt")), "notes.txt was renamed");
  });

  await check("Ctrl+Shift+Tab from the X keyboard shows the previous tab", async () => {
    const selectedTab = () => run(`return document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="tab"][aria-selected="true"]')?.dataset.tabId ?? null;`);
    await activeView();
    await press(session, "Control", "t");
    const tabs = await until("a second tab", async () => {
      const ids = await run(`return [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="tab"]')].map((t) => t.dataset.tabId);`);
      return ids.length >= 2 ? ids : null;
    });
    const second = await selectedTab();
    expect(second === tabs[tabs.length - 1], `the new tab ${second} of ${tabs}`);
    await activeView();
    const keys = spawnSync("/usr/bin/python3", [path.join(here, "xkey.py"), "Control_L+Shift_L+Tab"], { env, stdio: "inherit" });
    expect(keys.status === 0, `xkey ended with ${keys.status}`);
    await until("the previous tab shown", async () => ((await selectedTab()) === tabs[tabs.length - 2] ? true : null));
    await click(session, `[data-testid="tab"][data-tab-id="${second}"] [data-testid="tab-close"]`);
    await until("the second tab closed", async () =>
      (await run(`return document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="tab"]').length;`)) < tabs.length ? true : null,
    );
  });

  await check("the sidebar's Trash opens the trash under its own name: tab, crumbs, folder tree and banner", async () => {
    fs.writeFileSync(path.join(work, "gaps-old.txt"), "old");
    const put = spawnSync("trash-put", [path.join(work, "gaps-old.txt")], { env: { ...process.env, XDG_DATA_HOME: dataHome, HOME: home } });
    expect(put.status === 0, `trash-put ended with ${put.status}: ${put.stderr}`);
    const trashPath = `local://${fs.realpathSync(path.join(trashRoot, "files"))}`;
    const row = `[data-testid="bookmark"][data-path="${trashPath}"]`;
    await until("the Trash place in the sidebar", () => run(`return !!document.querySelector(arguments[0]) || null;`, row));
    await click(session, row);
    await untilPane(session, "the trash listed", (p) => p.path === trashPath && p.drawn >= 1);
    const shown = await until("the trash drawn", () =>
      run(
        `
        const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
        const bar = document.querySelector('[data-testid="top-bar"][data-pane="' + pane.dataset.pane + '"]') ?? document.querySelector('[data-testid="top-bar"]');
        const tree = [...document.querySelectorAll('[data-testid="tree-node"]')];
        const banner = pane.querySelector('[data-testid="trash-banner"]');
        if (!banner || tree.length === 0) return null;
        return {
          label: pane.getAttribute('aria-label'),
          title: document.title,
          crumbs: [...bar.querySelectorAll('[data-testid="crumb"]')].map((c) => c.textContent),
          tree: tree.map((n) => n.textContent),
          treeTop: tree[0].dataset.path,
        };`,
      ),
    );
    expect(/ pane: Trash$/.test(shown.label) && shown.title.startsWith("Trash \u2014 "), `named ${JSON.stringify(shown)}`);
    expect(JSON.stringify(shown.crumbs) === '["Trash"]', `crumbs ${JSON.stringify(shown.crumbs)}`);
    expect(shown.treeTop === trashPath && !shown.tree.some((n) => n === ".local" || n === "share"), `tree ${JSON.stringify(shown)}`);
    // However narrow the banner, its button keeps its whole label.
    const button = await run(`
      const banner = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="trash-banner"]');
      banner.style.width = '380px';
      const b = banner.querySelector('[data-testid="empty-trash"]');
      const label = b.querySelector('.mantine-Button-label') ?? b;
      const out = { text: b.textContent, cut: label.scrollWidth > label.clientWidth };
      banner.style.width = '';
      return out;`);
    expect(button.text === "Empty Trash" && !button.cut, `button ${JSON.stringify(button)}`);
    await press(session, "Alt", "ArrowLeft");
    await untilPane(session, "back in the folder", (p) => p.path === `local://${dir}`);
  });

  // The big folder is the only entry of a folder of its own, for the Size column's check below.
  const bigHolder = path.join(work, "gaps-holder");
  const big = path.join(bigHolder, "gaps-big");
  await check("a folder of 100,000 files says Loading… until the view holds every one of them", async () => {
    fs.mkdirSync(bigHolder);
    numberedFolder(big, 100_000);
    // Every text the status bar shows from here on, as it changes.
    await run(`
      const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
      window.__statusSeen = [];
      let last = null;
      window.__statusWatch?.disconnect();
      window.__statusWatch = new MutationObserver(() => {
        const text = pane.querySelector('[data-testid="status-text"]')?.textContent ?? null;
        if (text !== last) window.__statusSeen.push(text);
        last = text;
      });
      window.__statusWatch.observe(pane, { childList: true, subtree: true, characterData: true });`);
    await openTyped(big);
    await untilPane(session, "the whole folder", (p) => p.path === `local://${big}` && /^100,000 items/.test(p.status ?? "") && !p.status.includes("Loading"), 120_000);
    const seen = await run(`window.__statusWatch.disconnect(); return window.__statusSeen;`);
    const from = seen.findIndex((s) => s?.includes("Loading\u2026"));
    const early = seen.slice(from).filter((s) => s !== null && !s.includes("Loading\u2026") && !/^100,000 items/.test(s));
    expect(from >= 0 && early.length === 0, `shown without Loading…: ${JSON.stringify(early.slice(0, 5))} of ${seen.length} texts`);
    await press(session, "Alt", "ArrowLeft");
    await untilPane(session, "back in the folder", (p) => p.path === `local://${dir}`);
  });

  const splitOn = () => run(`return !!document.querySelector('.panes--split');`);
  // Runs `look` in split view with the active pane showing `folder` (its `count` entries) as a list,
  // then puts back its view mode and the single pane.
  const inSplitList = async (folder, count, look) => {
    await activeView();
    const mode = (await untilPane(session, "the folder", (p) => p.path === `local://${folder}` && p.drawn === count)).mode;
    try {
      if (!(await splitOn())) await press(session, "\uE033");
      await until("split view on", async () => ((await splitOn()) ? true : null));
      await activeView();
      await press(session, "Control", "2");
      await untilPane(session, "the list", (p) => p.mode === "list" && p.drawn === count);
      await look();
    } finally {
      await activeView();
      await press(session, "Control", mode === "list" ? "2" : "1");
      await untilPane(session, "the view as it was", (p) => p.mode === mode);
      if (await splitOn()) await press(session, "\uE033");
      await until("one pane again", async () => ((await splitOn()) ? null : true));
    }
  };

  await check("in split view every pane reaches its View options, and its list fits the pane without scrolling sideways", () =>
    inSplitList(dir, 5, async () => {
      const seen = await until("the panes drawn", () =>
        run(`
          const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
          const bar = pane.querySelector('[data-testid="command-bar"]');
          const button = bar?.querySelector('[aria-label="View options"]');
          const view = pane.querySelector('[data-testid="file-view"]');
          if (!button || !view) return null;
          const b = button.getBoundingClientRect();
          const r = bar.getBoundingClientRect();
          return { pane: pane.getBoundingClientRect().width, button: [b.left, b.right], bar: [r.left, r.right], scroll: view.scrollWidth, client: view.clientWidth };`),
      );
      expect(seen.button[1] <= seen.bar[1] + 0.5 && seen.button[0] >= seen.bar[0], `View options outside its bar: ${JSON.stringify(seen)}`);
      // The columns at their least (36 + 150 + 80 + 80 + 110) fit a pane of this width.
      expect(seen.client < 456 || seen.scroll <= seen.client, `the list scrolls sideways: ${JSON.stringify(seen)}`);
    }),
  );

  await check("in split list view the Size column shows a folder's 100,000 items whole, or cut at the end with an ellipsis", async () => {
    await openTyped(bigHolder);
    try {
      await inSplitList(bigHolder, 1, async () => {
        // Where the cell's text lies against the cell's box: a start left of the box is a cut the user
        // cannot see; an end beyond it must be marked by an ellipsis.
        const cell = await until("the Size cell of the big folder", () =>
          run(`
            const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
            const el = pane.querySelector('[data-testid="entry"] .item__cell--size');
            if (!el || !/items/.test(el.textContent)) return null;
            const box = el.getBoundingClientRect();
            const style = getComputedStyle(el);
            const range = document.createRange();
            range.selectNodeContents(el);
            const text = range.getBoundingClientRect();
            return {
              text: el.textContent,
              width: box.width,
              start: text.left - (box.left + parseFloat(style.paddingLeft)),
              end: text.right - (box.right - parseFloat(style.paddingRight)),
              ellipsis: style.textOverflow === 'ellipsis' && !/flex|grid/.test(style.display) && style.overflow === 'hidden',
            };`),
        );
        expect(cell.text === "100,000 items", `the cell says ${JSON.stringify(cell)}`);
        expect(cell.start >= -0.5, `the start of the text is cut: ${JSON.stringify(cell)}`);
        expect(cell.end <= 0.5 || cell.ellipsis, `the end of the text is cut without an ellipsis: ${JSON.stringify(cell)}`);
      });
    } finally {
      await openTyped(dir);
      await untilPane(session, "back in the folder", (p) => p.path === `local://${dir}`);
      fs.rmSync(bigHolder, { recursive: true, force: true });
    }
  });
}
