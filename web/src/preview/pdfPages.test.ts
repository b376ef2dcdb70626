// @vitest-environment happy-dom
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { file } from "../test/records";
import { Preview } from "./PreviewView";

// A PDF of `pages` pages: the core renders those and fails past the last one, as pdftoppm does.
const core = vi.hoisted(() => ({ pages: 1, asked: [] as (number | null)[] }));
vi.mock("../ipc/commands", async (original) => ({
  ...(await original<typeof import("../ipc/commands")>()),
  previewBytes: async (_path: string, _id: string, page: number | null) => {
    core.asked.push(page);
    if (page === null || page > core.pages) throw new Error("Cannot render this PDF page");
    return new Uint8Array([137, 80, 78, 71]);
  },
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const roots: ReturnType<typeof createRoot>[] = [];
afterEach(() => {
  for (const root of roots.splice(0)) act(() => root.unmount());
  document.body.innerHTML = "";
  core.asked = [];
});

async function until(what: string, ready: () => boolean) {
  for (let i = 0; i < 200 && !ready(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(ready(), what).toBe(true);
}

const button = (label: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label);
const pager = () => document.querySelector('[aria-label="PDF pages"]')?.textContent ?? "";

describe("a PDF's pages", () => {
  it.each([1, 2])("end at the last of %d pages: Next page goes back to it and is disabled from then on", async (pages) => {
    core.pages = pages;
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    roots.push(root);
    const entry = file("ssh://web/d/doc.pdf", { size: 5000 });
    act(() => root.render(createElement(MantineProvider, null, createElement(Preview, { entry }))));
    for (let p = 1; p <= pages; p++) {
      await until(`page ${p}`, () => pager().includes(`Page ${p}`) && button("Next page") !== undefined);
      expect(button("Next page")!.disabled).toBe(false);
      act(() => button("Next page")!.click());
    }
    await until("back on the last page", () => pager().includes(`Page ${pages}`) && button("Next page")?.disabled === true);
    expect(document.querySelector('[data-testid="preview-error"]')).toBeNull();
    expect(button("Previous page")!.disabled).toBe(pages === 1);
  });
});
