// The palettes and the light and dark styles, chosen from the main menu.
import fs from "node:fs";
import path from "node:path";
import {
  check,
  click,
  expect,
  out,
  press,
  readSettings,
  repo,
  sleep,
  until,
} from "../harness.mjs";

export default async function palettes(t) {
  const { session } = t;
  await check("each of the 12 palettes renders in light and dark", async () => {
    // Chosen as the user does: the main menu's Theme submenu and its style buttons.
    const text = fs.readFileSync(path.join(repo, "web/src/theme/palettes.ts"), "utf8");
    const palettes = [...text.matchAll(/id: "([a-z]+)",\s*name: "([^"]+)"/g)].map((m) => [m[1], m[2]]);
    expect(palettes.length === 12, `${palettes.length} palettes`);
    const menuOpen = () => session.run(`return !!document.querySelector('[data-testid="popup-menu"]');`);
    const openMenu = async () => {
      if (!(await menuOpen())) await click(session, '[data-testid="main-menu"]');
      await until("the main menu", menuOpen);
    };
    const closeMenu = async () => {
      if (await menuOpen()) await press(session, "Escape");
      await until("the main menu closed", async () => !(await menuOpen()));
    };
    const seen = new Set();
    for (const [id, name] of palettes) {
      await openMenu();
      await click(session, '[data-testid="menu-submenu"][data-label="Theme"]');
      await until("the Theme submenu", () => session.run(`return !!document.querySelector('[data-testid="popup-submenu"]');`));
      await click(session, `[data-testid="popup-submenu"] [data-testid="menu-item"][data-label="${name}"]`);
      await closeMenu();
      for (const scheme of ["light", "dark"]) {
        await openMenu();
        await click(session, `[data-testid="main-menu-header"] [aria-label="${scheme === "light" ? "Light style" : "Dark style"}"]`);
        await closeMenu();
        await until(`${id} ${scheme}`, () => session.run(`return document.documentElement.getAttribute('data-mantine-color-scheme') === arguments[0];`, scheme));
        await sleep(300);
        const look = await session.run(`
          const pick = (sel) => { const el = document.querySelector(sel); return el ? getComputedStyle(el).backgroundColor : ''; };
          return [pick('[data-testid="header-bar"]'), pick('[data-testid="sidebar"]'), pick('[data-testid="file-view"]'), getComputedStyle(document.body).color].join('|');
        `);
        seen.add(look);
        const png = Buffer.from(await session.get("/screenshot"), "base64");
        fs.writeFileSync(path.join(out, `palette-${id}-${scheme}.png`), png);
        expect(png.subarray(1, 4).toString() === "PNG", "not a PNG picture");
      }
      // The last choice is the dark style: settings.json is written after the page has redrawn.
      await until(`settings.json with the palette ${id} and the dark style`, () => {
        const saved = readSettings();
        return saved?.palette === id && saved?.theme === "dark";
      });
    }
    expect(seen.size >= 12, `only ${seen.size} different looks for 24 palette and style pairs`);
  });
}
