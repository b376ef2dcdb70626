// Tabs: a new one from the keyboard, and one dragged onto the other pane's strip.
import {
  check,
  expect,
  press,
  until,
  windowHelpers,
} from "../harness.mjs";

export default async function tabs(t) {
  const { session } = t;
  const { activeView, tabsOf } = windowHelpers(t);
  await check("keyboard: a new tab opens in the active pane", async () => {
    await activeView();
    const before = await session.run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]').dataset.pane;`);
    // A single tab shows no strip.
    const n = Math.max(1, (await tabsOf(before)).length);
    await press(session, "Control", "t");
    const tabs = await until("a tab more in the strip", async () => {
      const t = await tabsOf(before);
      return t.length === n + 1 ? t : null;
    });
    expect(tabs.length === n + 1, `tabs ${tabs}`);
  });

  await check("a tab dragged onto the other pane's strip moves there (split view on)", async () => {
    // WebKitWebDriver performs no HTML drag and drop from pointer actions: the drag events are
    // dispatched on the elements, with a DataTransfer, as the web view would.
    const side = await session.run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]').dataset.pane;`);
    const other = side === "left" ? "right" : "left";
    await press(session, "F3");
    await until("split view", () => session.run(`return !!document.querySelector('[data-testid="pane-${other}"] [data-testid="tab-list"]');`));
    const from = await tabsOf(side);
    const into = await tabsOf(other);
    const moved = from[from.length - 1];
    await session.run(
      `
      const [side, other, moved] = arguments;
      const dt = new DataTransfer();
      const fire = (el, type) => {
        const r = el.getBoundingClientRect();
        el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r.right - 2, clientY: r.top + r.height / 2 }));
      };
      const tab = document.querySelector('[data-testid="pane-' + side + '"] [data-testid="tab"][data-tab-id="' + moved + '"]');
      const list = document.querySelector('[data-testid="pane-' + other + '"] [data-testid="tab-list"]');
      fire(tab, 'dragstart');
      fire(list, 'dragenter');
      fire(list, 'dragover');
      fire(list, 'drop');
      fire(tab, 'dragend');
    `,
      side,
      other,
      moved,
    );
    await until("the tab in the other pane", async () => (await tabsOf(other)).includes(moved));
    expect(!(await tabsOf(side)).includes(moved), "the tab is still in its pane");
    expect((await tabsOf(other)).length === into.length + 1, "the other pane did not gain one tab");
    const active = await session.run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]').dataset.pane;`);
    expect(active === other, `the active pane is ${active}`);
  });
}
