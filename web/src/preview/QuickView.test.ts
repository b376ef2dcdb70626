// @vitest-environment happy-dom
// The quick view flipping to a folder: the entry shown stays until the folder's summary has loaded.
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { FileMeta } from "../ipc/commands.gen";
import type { PreviewEntry } from "./kinds";
import { QuickView } from "./QuickView";

// Each folder's listing answers when the test says so.
const listings = vi.hoisted(() => new Map<string, (rows: FileMeta[]) => void>());
vi.mock("../ipc/commands.gen", async (original) => ({
  ...(await original<typeof import("../ipc/commands.gen")>()),
  listEntries: ({ path }: { path: string }) => new Promise<FileMeta[]>((answer) => listings.set(path, answer)),
  folderSize: () => new Promise(() => undefined),
  cancelOperation: async () => null,
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
afterEach(() => {
  listings.clear();
  document.body.replaceChildren();
});

const folder = (name: string): PreviewEntry => ({
  name,
  path: `local:///t/${name}`,
  is_dir: true,
  size: 0,
  modified: 0,
  mode: null,
  is_symlink: false,
});
const row = (name: string): FileMeta => ({
  name,
  path: `local:///t/x/${name}`,
  is_dir: false,
  is_symlink: false,
  hidden: false,
  size: 3,
  modified: 0,
  mode: null,
  child_count: null,
});
const wait = (ms: number) => act(async () => await new Promise((r) => setTimeout(r, ms)));

describe("the quick view", () => {
  it("keeps showing the entry it shows until the next folder's summary has loaded", async () => {
    const a = folder("alpha");
    const b = folder("beta");
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    const draw = (entry: PreviewEntry) =>
      act(() =>
        root.render(
          createElement(
            MantineProvider,
            null,
            createElement(QuickView, {
              entry,
              entries: [a, b],
              onMove: () => undefined,
              onClose: () => undefined,
              onOutcome: () => undefined,
            }),
          ),
        ),
      );
    const title = () => document.querySelector(".mantine-Modal-title")?.textContent;
    draw(a);
    await wait(200);
    await act(async () => listings.get(a.path)?.([row("one.txt")]));
    expect(title()).toBe("alpha");
    draw(b);
    // The next folder is listed, its answer still to come: alpha stays.
    await wait(300);
    expect(listings.has(b.path)).toBe(true);
    expect(title()).toBe("alpha");
    await act(async () => listings.get(b.path)?.([row("two.txt")]));
    expect(title()).toBe("beta");
    // The summary shown is the one that loaded behind: beta is not listed again.
    listings.delete(b.path);
    await wait(300);
    expect(listings.has(b.path)).toBe(false);
    act(() => root.unmount());
  });
});
