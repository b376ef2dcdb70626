// @vitest-environment happy-dom
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { FileMeta } from "../ipc/commands.gen";
import { MeasuredSize } from "../archives/Measure";
import { Contents } from "./Contents";

const measuring = vi.hoisted(() => ({ calls: [] as string[], cancelled: [] as string[] }));
vi.mock("../ipc/commands.gen", async (original) => ({
  ...(await original<typeof import("../ipc/commands.gen")>()),
  listEntries: async (): Promise<FileMeta[]> => [
    {
      name: "a.txt",
      path: "local:///t/docs/a.txt",
      is_dir: false,
      is_symlink: false,
      hidden: false,
      size: 3,
      modified: 0,
      mode: null,
      child_count: null,
    },
  ],
  // A measurement runs until it is cancelled.
  folderSize: ({ opId }: { opId: string }) => {
    measuring.calls.push(opId);
    return new Promise(() => undefined);
  },
  cancelOperation: async ({ opId }: { opId: string }) => {
    measuring.cancelled.push(opId);
    return null;
  },
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const hosts: { root: ReturnType<typeof createRoot>; host: HTMLElement }[] = [];
afterEach(() => {
  for (const { root, host } of hosts.splice(0)) {
    act(() => root.unmount());
    host.remove();
  }
});

function draw(element: ReturnType<typeof createElement>, hostTabIndex: string | null = null) {
  const host = document.createElement("div");
  if (hostTabIndex !== null) host.setAttribute("tabindex", hostTabIndex);
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(createElement(MantineProvider, null, element)));
  hosts.push({ root, host });
  return host;
}

// Presses a button as the keyboard does: focused, then clicked.
function press(button: HTMLButtonElement) {
  button.focus();
  act(() => button.click());
}

const button = (host: HTMLElement, text: string) =>
  [...host.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text) ?? null;

async function until(what: string, ready: () => boolean) {
  for (let i = 0; i < 200 && !ready(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(ready(), what).toBe(true);
}

interface Around {
  around: string;
  markup: string[];
  focusable: number[];
  keeps: number | null;
}

describe("the measured size control", () => {
  it.each<Around>([
    { around: "a focusable element around the control", markup: ["dl", "div", "dd"], focusable: [0], keeps: 0 },
    { around: "the nearest of two", markup: ["section", "dl", "dd"], focusable: [0, 1], keeps: 1 },
    { around: "nothing focusable", markup: ["div", "dd"], focusable: [], keeps: null },
  ])("leaves the focus on $around after Calculate and Stop", ({ markup, focusable, keeps }) => {
    let state: "idle" | "busy" = "idle";
    let rerender = () => undefined as void;
    const m = {
      get state() {
        return state === "idle" ? { state: "idle" as const } : { state: "busy" as const };
      },
      start: () => {
        state = "busy";
        rerender();
      },
      stop: () => {
        state = "idle";
        rerender();
      },
    };
    const wrap = (level: number): ReturnType<typeof createElement> =>
      level === markup.length
        ? createElement(MeasuredSize, { m, prominent: false })
        : createElement(
            markup[level],
            focusable.includes(level) ? { tabIndex: -1, "data-level": level } : { "data-level": level },
            wrap(level + 1),
          );
    const host = draw(wrap(0));
    rerender = () => {
      // The control is drawn again with the new state, as its owner does.
      const root = hosts[hosts.length - 1].root;
      root.render(createElement(MantineProvider, null, wrap(0)));
    };
    const expected = () => (keeps === null ? document.body : host.querySelector(`[data-level="${keeps}"]`));
    press(button(host, "Calculate")!);
    expect(button(host, "Stop")).not.toBeNull();
    expect(document.activeElement).toBe(expected());
    press(button(host, "Stop")!);
    expect(button(host, "Calculate")).not.toBeNull();
    expect(document.activeElement).toBe(expected());
  });

  it("keeps the focus in the folder summary of the quick view while measuring starts and stops", async () => {
    const entry = { name: "docs", path: "local:///t/docs", is_dir: true, size: 0, modified: 0, mode: null, is_symlink: false };
    const host = draw(createElement(Contents, { entry, mode: "request", showHidden: false, thumbnails: false }), "-1");
    await until("the Total size row", () => button(host, "Calculate Size") !== null);
    const summary = host.querySelector<HTMLElement>(".contents")!;
    press(button(host, "Calculate Size")!);
    expect(measuring.calls).toHaveLength(1);
    expect(host.querySelector('[data-testid="measured-size"]')?.textContent).toContain("Calculating…");
    expect(document.activeElement).toBe(summary);
    press(button(host, "Stop")!);
    expect(measuring.cancelled).toEqual(measuring.calls);
    expect(button(host, "Calculate Size")).not.toBeNull();
    expect(document.activeElement).toBe(summary);
  });
});
