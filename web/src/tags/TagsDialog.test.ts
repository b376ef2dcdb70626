// @vitest-environment happy-dom
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { showTags, storeTags, TagsHost } from ".";

const core = vi.hoisted(() => ({
  calls: [] as { fileNames: string[]; tags: string[] }[],
  // The call (by its place) that fails; -1: none.
  failing: -1,
}));
vi.mock("../ipc/commands.gen", async (original) => ({
  ...(await original<typeof import("../ipc/commands.gen")>()),
  listAllTags: async () => [
    ["work", 4],
    ["home", 2],
  ],
  tagItems: async (args: { fileNames: string[]; tags: string[] }) => {
    core.calls.push({ fileNames: args.fileNames, tags: args.tags });
    if (core.calls.length - 1 === core.failing) throw { kind: "permission_denied", message: "Operation not permitted" };
    return Object.fromEntries(args.fileNames.map((n) => [`local:///d/${n}`, args.tags]));
  },
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const roots: ReturnType<typeof createRoot>[] = [];
afterEach(() => {
  for (const root of roots.splice(0)) act(() => root.unmount());
  document.body.innerHTML = "";
  core.calls = [];
  core.failing = -1;
});

async function until(what: string, ready: () => boolean) {
  for (let i = 0; i < 200 && !ready(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(ready(), what).toBe(true);
}

const items = [
  { key: "a.txt", name: "a.txt", tags: ["a", "b"] },
  { key: "b.txt", name: "b.txt", tags: ["a"] },
];
const dialog = () => document.querySelector<HTMLElement>('[data-testid="tags-dialog"]');
const button = (label: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label)!;

function open(submitted: [readonly string[], readonly string[]][], closed: string[] = []) {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(createElement(MantineProvider, null, createElement(TagsHost))));
  roots.push(root);
  act(() => showTags({ items, submit: (full, kept) => submitted.push([full, kept]), closed: () => closed.push("closed") }));
}

describe("Edit tags", () => {
  it("closes on Save and only then hands over the tags every item gets and the partial tags kept", async () => {
    const submitted: [readonly string[], readonly string[]][] = [];
    const closed: string[] = [];
    open(submitted, closed);
    await until("the dialog", () => dialog() !== null && document.querySelector('[data-testid="tag-frequent"]') !== null);
    act(() => button("Save").click());
    expect(dialog()).toBeNull();
    expect(closed).toEqual(["closed"]);
    expect(submitted).toEqual([[["a"], ["b"]]]);
    // The modal's closing transition ends before the test does.
    await act(() => new Promise((r) => setTimeout(r, 400)));
  });

  it("lists the known tags in the dialog's flow, above the buttons rather than over them", async () => {
    open([]);
    await until("the known tags", () => document.querySelector('[data-testid="tag-frequent"]') !== null);
    const input = document.querySelector<HTMLInputElement>('[data-testid="tags-input"]')!;
    act(() => input.focus());
    act(() => input.click());
    await until("the drop-down", () => document.querySelectorAll('[data-testid="tag-option"]').length === 2);
    const list = document.querySelector('[role="listbox"]')!;
    // The list takes room of its own in the dialog: it is not a floating layer laid over what follows.
    expect(list.closest(".mantine-Popover-dropdown")).toBeNull();
    expect(dialog()!.contains(list)).toBe(true);
    expect(list.compareDocumentPosition(button("Save")) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});

// Types a text into the tag input as the browser does, replacing what it holds.
function typeInto(input: HTMLInputElement, text: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    set.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("Edit tags with a typed text", () => {
  const input = () => document.querySelector<HTMLInputElement>('[data-testid="tags-input"]')!;
  const error = () => dialog()?.querySelector(".mantine-InputWrapper-error")?.textContent ?? null;

  it("keeps an invalid text and its message on Enter", async () => {
    open([]);
    await until("the dialog", () => dialog() !== null && document.querySelector('[data-testid="tag-frequent"]') !== null);
    typeInto(input(), "x".repeat(65));
    const enter = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    act(() => void input().dispatchEvent(enter));
    expect(input().value).toBe("x".repeat(65));
    expect(error()).toBe("Tags are at most 64 bytes");
  });

  it.each([
    // what is typed before Save, and what is handed over: the full tags and the partial ones kept
    ["a partial tag typed again stays partial", "b", [["a"], ["b"]]],
    ["a full tag typed again stays full", "a", [["a"], ["b"]]],
    ["a new tag goes to every item", " new ", [["a", "new"], ["b"]]],
  ])("%s", async (_, typed, want) => {
    const submitted: [readonly string[], readonly string[]][] = [];
    open(submitted);
    await until("the dialog", () => dialog() !== null && document.querySelector('[data-testid="tag-frequent"]') !== null);
    typeInto(input(), typed);
    act(() => button("Save").click());
    expect(submitted).toEqual([want]);
    await act(() => new Promise((r) => setTimeout(r, 400)));
  });
});

describe("storing the chosen tags", () => {
  const target = { paneId: "left" as const, tabId: "t1", items };

  it("sends one call per group of items ending with the same tags, merges the answers and refreshes", async () => {
    const merged: unknown[] = [];
    const reported: unknown[] = [];
    let refreshed = 0;
    await storeTags(target, ["a", "c"], ["b"], {
      merge: (answer) => merged.push(answer),
      refresh: async () => void (refreshed += 1),
      report: (e) => reported.push(e),
    });
    expect(core.calls).toEqual([
      { fileNames: ["a.txt"], tags: ["a", "b", "c"] },
      { fileNames: ["b.txt"], tags: ["a", "c"] },
    ]);
    expect(merged).toEqual([{ "local:///d/a.txt": ["a", "b", "c"] }, { "local:///d/b.txt": ["a", "c"] }]);
    expect([refreshed, reported.length]).toEqual([1, 0]);
  });

  it("reports a failure to the reporter, keeps what was stored before it and still refreshes", async () => {
    core.failing = 1;
    const merged: unknown[] = [];
    const reported: { message?: string }[] = [];
    let refreshed = 0;
    await storeTags(target, ["a"], [], {
      merge: (answer) => merged.push(answer),
      refresh: async () => void (refreshed += 1),
      report: (e) => reported.push(e as { message?: string }),
    });
    // Both items end with the same tags: one call.
    expect(core.calls).toEqual([{ fileNames: ["a.txt", "b.txt"], tags: ["a"] }]);
    expect(merged.length).toBe(1);
    expect(reported).toEqual([]);

    core.calls = [];
    await storeTags(target, ["x"], ["b"], {
      merge: (answer) => merged.push(answer),
      refresh: async () => void (refreshed += 1),
      report: (e) => reported.push(e as { message?: string }),
    });
    expect(core.calls.length).toBe(2);
    expect(merged.length).toBe(2);
    expect(reported.map((e) => e.message)).toEqual(["Operation not permitted"]);
    expect(refreshed).toBe(2);
  });
});
