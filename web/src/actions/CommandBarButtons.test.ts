// @vitest-environment happy-dom
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";

import { CommandBarButtons, type CommandBarItem } from ".";

const item = (id: string, group: CommandBarItem["group"], priority: 1 | 2 | 3, disabled = false): CommandBarItem => ({
  id,
  label: id,
  icon: null,
  disabled,
  danger: false,
  group,
  priority,
  tooltip: `${id} tip`,
  menuOwner: null,
  action: id,
});

const ITEMS = [
  item("new", "create", 1),
  item("cut", "edit", 2),
  item("copy", "edit", 1, true),
  item("typeAction", "context", 2),
  item("preview", "context", 3),
];

function draw(width: number | null, ran: string[]) {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() =>
    root.render(
      createElement(
        MantineProvider,
        null,
        createElement(CommandBarButtons, { items: ITEMS, width, onRun: (i: CommandBarItem) => void ran.push(i.id) }),
      ),
    ),
  );
  const buttons = [...host.querySelectorAll<HTMLButtonElement>("button")];
  return {
    ids: buttons.map((b) => b.dataset.testid!.slice(4)),
    dividers: host.querySelectorAll(".command-bar__divider").length,
    click: (id: string) => act(() => host.querySelector<HTMLButtonElement>(`[data-testid="bar-${id}"]`)!.click()),
    done: () => act(() => root.unmount()),
  };
}

describe("the command bar's buttons", () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  it.each([
    { width: null, ids: ["new", "cut", "copy", "typeAction", "preview"], dividers: 2 },
    { width: 600, ids: ["new", "cut", "copy", "typeAction", "preview"], dividers: 2 },
    { width: 450, ids: ["new", "cut", "copy", "typeAction"], dividers: 2 },
    { width: 400, ids: ["new", "copy"], dividers: 0 },
  ])("at $width px shows $ids", ({ width, ids, dividers }) => {
    const bar = draw(width, []);
    expect(bar.ids).toEqual(ids);
    expect(bar.dividers).toBe(dividers);
    bar.done();
  });

  it("runs an enabled button and not a disabled one, which stays focusable", () => {
    const ran: string[] = [];
    const bar = draw(null, ran);
    bar.click("copy");
    bar.click("cut");
    expect(ran).toEqual(["cut"]);
    const copy = document.querySelector<HTMLButtonElement>('[data-testid="bar-copy"]')!;
    expect(copy.disabled).toBe(false);
    expect(copy.getAttribute("aria-disabled")).toBe("true");
    bar.done();
  });
});
