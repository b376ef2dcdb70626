// @vitest-environment happy-dom
// The jump list as drawn: what its status says while the field is empty and while typing, the icons
// of its scopes and groups, and the Enter glyph of its rows and of the offer of another scope.
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeAll, describe, expect, it } from "vitest";

import { FakeShell } from "../test/fakeShell";
import { buildTheme } from "../theme/mantine";
import { PALETTES } from "../theme/palettes";
import { JumpHost, openJump } from "./JumpDialog";

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
afterEach(() => document.body.replaceChildren());

const FOLDERS = ["local:///home/u/projects", "local:///home/u/projects/web", "ssh://box/srv/projects", "local:///home/u/photos"];

// The dialog over a core whose visits are FOLDERS (a query keeps the folders whose path holds it), opened
// from a tab on the server, whose group comes first even when empty.
async function drawJump(near: string | null = "ssh://box/srv") {
  new FakeShell()
    .on("jump_query", ({ query }) =>
      FOLDERS.filter((p) => p.includes(String(query))).map((path) => ({ path, matches: [] as [number, number][] })),
    )
    .on("jump_remove", () => null)
    .on("jump_clear", () => null);
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(createElement(MantineProvider, { theme: buildTheme(PALETTES[0]) }, createElement(JumpHost))));
  await act(async () => openJump(near, () => undefined));
  await settle();
  return { done: () => act(() => root.unmount()) };
}

// Past the field's pause and the answer.
const settle = () => act(async () => await new Promise((r) => setTimeout(r, 200)));

async function type(text: string) {
  const field = document.querySelector<HTMLInputElement>('[data-testid="jump-input"]')!;
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    set.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await settle();
}

const status = () => document.querySelector('[data-testid="jump-dialog"] [role="status"]')?.textContent ?? null;
const all = (selector: string) => [...document.querySelectorAll<HTMLElement>(`[data-testid="jump-dialog"] ${selector}`)];

describe("the jump list", () => {
  it("says what it lists: the frequent folders while empty, the matches while typing", async () => {
    const w = await drawJump();
    expect(status()).toBe("Frequent folders");
    for (const [text, said] of [
      ["web", "1 match"],
      ["projects", "3 matches"],
      ["nothing", "0 matches"],
      ["", "Frequent folders"],
    ]) {
      await type(text);
      expect(status(), text).toBe(said);
    }
    w.done();
  });

  it("draws an icon before each scope and each group, marks empty scopes, and shows the Enter glyph on every row", async () => {
    const w = await drawJump();
    const headings = all(".jump-heading");
    expect(headings.map((h) => h.textContent)).toEqual(["Frequent · box 1", "Frequent · Local 3"]);
    expect(headings.every((h) => h.querySelector("svg"))).toBe(true);
    const rows = all('[role="option"]');
    expect(rows).toHaveLength(4);
    expect(rows.every((r) => r.querySelector("svg.jump-enter"))).toBe(true);

    await type("photos");
    const scopes = all('[role="radio"]');
    expect(scopes.map((s) => s.textContent)).toEqual(["All 1", "box 0", "Local 1"]);
    expect(scopes.every((s) => s.querySelector("svg"))).toBe(true);
    expect(scopes.map((s) => s.hasAttribute("data-empty"))).toEqual([false, true, false]);
    w.done();
  });

  it("shows the Enter glyph on the offer of the scope that has the matches", async () => {
    const w = await drawJump();
    await type("photos");
    await act(async () => all('[role="radio"]')[1].click());
    const offer = all(".jump-empty button");
    expect(offer.map((b) => b.textContent)).toEqual(["Show 1 local match"]);
    expect(offer[0].querySelector("svg.jump-enter")).not.toBeNull();
    w.done();
  });
});
