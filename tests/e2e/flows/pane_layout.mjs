// What a pane fits into narrow windows: the Size column's count of a big folder, the pane's own edge in
// split view at the least window size, and the path bar folded at a 700 pixel window.
import fs from "node:fs";
import path from "node:path";
import { check, expect, home, numberedFolder, out, press, until, untilPane, windowHelpers, work } from "../harness.mjs";

export default async function paneLayout(t) {
  const { session } = t;
  const { openTyped, activeView } = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);

  // Resizes the window and waits until the page has taken the new size.
  const resize = async (width, height) => {
    await session.post("/window/rect", { width, height });
    let last = null;
    await until(`the window at ${width}x${height}`, async () => {
      const now = JSON.stringify([await session.get("/window/rect"), await run(`return [innerWidth, innerHeight];`)]);
      const same = now === last;
      last = now;
      return same ? true : null;
    });
  };
  const shot = async (name) => fs.writeFileSync(path.join(out, `${name}.png`), Buffer.from(await session.get("/screenshot"), "base64"));
  const splitOn = () => run(`return !!document.querySelector('.panes--split');`);
  const setSplit = async (on) => {
    if ((await splitOn()) !== on) await press(session, "\uE033");
    await until(on ? "split view on" : "one pane", async () => ((await splitOn()) === on ? true : null));
  };

  // Where the Size cell's text of the active pane's first row lies against the cell, the view and the
  // window: a start left of the cell is a cut nobody sees; an end beyond the cell must be marked by
  // an ellipsis, and the cell must lie inside the view.
  const sizeCell = () =>
    until("the Size cell of the big folder", () =>
      run(`
        const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
        const el = pane.querySelector('[data-testid="entry"] .item__cell--size');
        if (!el || !/items/.test(el.textContent)) return null;
        const box = el.getBoundingClientRect();
        const view = pane.querySelector('[data-testid="file-view"]').getBoundingClientRect();
        const style = getComputedStyle(el);
        const range = document.createRange();
        range.selectNodeContents(el);
        const text = range.getBoundingClientRect();
        const zoom = pane.querySelector('[data-testid="statusbar"] [aria-label="Zoom in"]')?.getBoundingClientRect();
        return {
          text: el.textContent,
          width: box.width,
          start: text.left - (box.left + parseFloat(style.paddingLeft)),
          end: text.right - (box.right - parseFloat(style.paddingRight)),
          ellipsis: style.textOverflow === 'ellipsis' && !/flex|grid/.test(style.display) && style.overflow === 'hidden',
          cell: [box.left, box.right],
          view: [view.left, view.right],
          pane: pane.getBoundingClientRect().right,
          zoom: zoom ? zoom.right : null,
          window: innerWidth,
        };`),
    );

  const holder = path.join(work, "layout-holder");
  fs.mkdirSync(holder);
  numberedFolder(path.join(holder, "big"), 100_000);
  const deep = path.join(home, "src", "app", "lib", "deep");
  fs.mkdirSync(deep, { recursive: true });

  await check("the Size column shows a folder's 100,000 items whole at 1280 pixels; at 640x420 in split view both panes' zoom buttons stay inside", async () => {
    await openTyped(holder);
    const mode = (await untilPane(session, "the holder", (p) => p.path === `local://${holder}` && p.drawn === 1)).mode;
    try {
      await setSplit(false);
      await activeView();
      await press(session, "Control", "2");
      await untilPane(session, "the list", (p) => p.mode === "list" && p.drawn === 1);
      const cell = await sizeCell();
      console.log(`     1280: ${JSON.stringify(cell)}`);
      await shot("layout-size-1280");
      expect(cell.text === "100,000 items", `the cell says ${JSON.stringify(cell)}`);
      expect(cell.start >= -0.5 && cell.end <= 0.5, `the count is cut: ${JSON.stringify(cell)}`);

      // At the least window size in split view the panes stay inside the window, and the count is
      // whole or ends in an ellipsis inside the view.
      await resize(640, 420);
      await setSplit(true);
      await activeView();
      await press(session, "Control", "2");
      await untilPane(session, "the list", (p) => p.mode === "list" && p.drawn === 1);
      const narrow = await sizeCell();
      console.log(`     640: ${JSON.stringify(narrow)}`);
      await shot("layout-size-640-split");
      const edges = await run(`
        return [...document.querySelectorAll('[data-testid^="pane-"]')].map((p) => {
          const zoom = p.querySelector('[data-testid="statusbar"] [aria-label="Zoom in"]')?.getBoundingClientRect();
          return { pane: p.dataset.pane, right: p.getBoundingClientRect().right, zoom: zoom ? zoom.right : null };
        });`);
      expect(
        edges.every((e) => e.right <= narrow.window + 0.5 && e.zoom !== null && e.zoom <= e.right + 0.5),
        `a pane or its zoom button passes the window's edge (${narrow.window}): ${JSON.stringify(edges)}`,
      );
      expect(narrow.start >= -0.5, `the start of the count is cut: ${JSON.stringify(narrow)}`);
      expect(narrow.end <= 0.5 || narrow.ellipsis, `the end of the count is cut without an ellipsis: ${JSON.stringify(narrow)}`);
    } finally {
      await resize(1280, 820);
      await setSplit(false);
      await activeView();
      await press(session, "Control", mode === "list" ? "2" : "1");
      await untilPane(session, "the view as it was", (p) => p.mode === mode);
    }
  });

  await check("at a 700 pixel window the path bar folds to Home, the folded button and the folder, Home whole", async () => {
    try {
      await resize(700, 820);
      await openTyped(deep);
      await untilPane(session, "the deep folder", (p) => p.path === `local://${deep}`);
      const folded = until("the path bar folded", () =>
        run(`
          const bar = document.querySelector('[data-testid^="pane-"][data-active="true"] .pathbar, .topbar--header .pathbar');
          const crumbs = bar?.querySelector('.pathbar__crumbs');
          if (!crumbs || crumbs.scrollWidth - crumbs.clientWidth > 1) return null;
          return [...crumbs.querySelectorAll('.crumb')].map((c) => {
            const text = c.querySelector('.crumb__text, .crumb__head');
            const width = c.getBoundingClientRect().width;
            // The crumb's own width, as it is drawn when nothing squeezes or widens it.
            const saved = c.style.cssText;
            c.style.flex = 'none';
            c.style.width = 'auto';
            c.style.minWidth = '0';
            const own = c.getBoundingClientRect().width;
            c.style.cssText = saved;
            return {
              label: c.getAttribute('aria-label') ?? c.textContent,
              text: c.textContent,
              cut: !!text && text.scrollWidth > text.clientWidth + 0.5,
              width,
              own,
            };
          });`),
      );
      const bar = await folded.catch(async (e) => {
        const seen = await run(`
          const bar = document.querySelector('[data-testid^="pane-"][data-active="true"] .pathbar, .topbar--header .pathbar');
          const crumbs = bar?.querySelector('.pathbar__crumbs');
          return { bar: bar?.getBoundingClientRect().width, scroll: crumbs?.scrollWidth, client: crumbs?.clientWidth,
            crumbs: [...(crumbs?.querySelectorAll('.crumb') ?? [])].map((c) => [c.textContent, c.getBoundingClientRect().width]) };`);
        throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
      });
      console.log(`     700: ${JSON.stringify(bar)}`);
      await shot("layout-pathbar-700");
      const home = bar[0];
      expect(home?.text === "Home" && !home.cut, `the first crumb is not a whole "Home": ${JSON.stringify(bar)}`);
      expect(bar.every((c) => c.width <= c.own + 0.5), `a crumb is drawn wider than itself: ${JSON.stringify(bar)}`);
      expect(bar[bar.length - 1]?.text === "deep", `the last crumb is not the folder: ${JSON.stringify(bar)}`);
    } finally {
      await resize(1280, 820);
    }
  });

  fs.rmSync(holder, { recursive: true, force: true });
}
