// The window's actions: the command palette opened by its shortcut, the menus of entries by the mouse
// and the keyboard, and the batch rename dialog (on the folder the earlier flows left).
import { check, expect, press, typeText, until, windowHelpers } from "../harness.mjs";

export default async function actions(t) {
  const { session } = t;
  const run = (script, ...args) => t.session.run(script, ...args);
  const { activeView } = windowHelpers(t);
  const rightPane = () => run(`return !!document.querySelector('[data-testid="pane-right"]');`);
  const palette = () =>
    run(`
      const input = document.querySelector('[data-testid="palette-input"]');
      if (!input) return null;
      const rows = [...document.querySelectorAll('[data-testid="palette-list"] [role="option"]')];
      return { focused: document.activeElement === input, rows: rows.map((r) => [r.dataset.command, r.getAttribute('aria-selected') === 'true', r.getAttribute('aria-disabled') === 'true']) };
    `);

  await check("palette: Ctrl+Shift+P opens it; “spl vi” finds “Toggle split view”, Enter runs it as F3 does", async () => {
    await activeView();
    const before = await rightPane();
    await press(session, "Control", "Shift", "p");
    await until("the palette's search field focused", async () => (await palette())?.focused === true);
    await typeText(session, "spl vi");
    const shown = await until("“Toggle split view” first and active", async () => {
      const p = await palette();
      return p && p.rows[0]?.[0] === "split" && p.rows[0][1] ? p : null;
    });
    expect(!shown.rows[0][2], `the first row is disabled: ${JSON.stringify(shown)}`);
    await press(session, "Enter");
    await until("the palette closed and split view switched", async () => (await palette()) === null && (await rightPane()) !== before);
    await until("the palette's frame gone", () => run(`return !document.querySelector('.mantine-Modal-root [role=dialog]');`));
    await activeView();
    await press(session, "F3");
    await until("F3 switched split view back", async () => (await rightPane()) === before);
  });
}
