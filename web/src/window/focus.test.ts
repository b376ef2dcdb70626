// @vitest-environment happy-dom
// Where the keyboard goes when what held the focus leaves the page: the shown dialog's field or the
// dialog itself, else the active view; never the page's body.
import { afterEach, describe, expect, it } from "vitest";

import { keepKeyboard } from "./useFocus";

afterEach(() => document.body.replaceChildren());

const settle = () => new Promise((r) => setTimeout(r, 0));

// A page with a view, a focusable control about to go and, maybe, a dialog in a layer of its own.
function page(dialog: "none" | "plain" | "field") {
  document.body.innerHTML = `
    <div id="root"><div tabindex="0" data-testid="view"></div><div class="search"><button id="going">Close search</button></div></div>
    ${dialog === "none" ? "" : `<div data-portal="true"><section role="dialog" tabindex="-1">${dialog === "field" ? '<input data-autofocus id="field">' : ""}<div class="shown"><button id="inner">Open</button></div></section></div>`}`;
  const view = document.querySelector<HTMLElement>('[data-testid="view"]')!;
  const stop = keepKeyboard(document.body, () => view.focus());
  return { view, stop, el: (sel: string) => document.querySelector<HTMLElement>(sel)! };
}

describe("the keyboard kept when its holder leaves the page", () => {
  it.each([
    // what held the focus, what is removed, the dialog shown, who has the focus after
    ["#going", ".search", "none", '[data-testid="view"]'],
    ["#inner", ".shown", "plain", '[role="dialog"]'],
    ["#inner", ".shown", "field", "#field"],
    ["#inner", "[data-portal]", "plain", '[data-testid="view"]'],
  ] as const)("%s removed with %s (dialog %s) leaves the focus on %s", async (holder, removed, dialog, after) => {
    const p = page(dialog);
    // The layer's dialog shows: it has a box.
    const d = document.querySelector<HTMLElement>('[role="dialog"]');
    if (d) d.getClientRects = () => [{}] as unknown as DOMRectList;
    p.el(holder).focus();
    expect(document.activeElement).toBe(p.el(holder));
    p.el(removed).remove();
    await settle();
    expect(document.activeElement).toBe(p.el(after));
    p.stop();
  });

  it("leaves the focus where it is when the removed part did not hold it", async () => {
    const p = page("none");
    p.el("#going").focus();
    document.querySelector('[data-testid="view"]')!.remove();
    await settle();
    expect(document.activeElement).toBe(p.el("#going"));
    p.stop();
  });
});
