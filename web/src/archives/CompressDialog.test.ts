// @vitest-environment happy-dom
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { CompressHost, showCompress } from "./compressHost";

const core = vi.hoisted(() => ({ archives: [] as { name: string; fileNames: string[] }[] }));
vi.mock("../ipc/commands.gen", async (original) => ({
  ...(await original<typeof import("../ipc/commands.gen")>()),
  createArchive: async (args: { name: string; fileNames: string[] }) => {
    core.archives.push({ name: args.name, fileNames: args.fileNames });
    return { names: [args.name], errors: [] };
  },
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const roots: ReturnType<typeof createRoot>[] = [];
afterEach(() => {
  for (const root of roots.splice(0)) act(() => root.unmount());
  document.body.innerHTML = "";
  core.archives = [];
});

async function until(what: string, ready: () => boolean) {
  for (let i = 0; i < 200 && !ready(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(ready(), what).toBe(true);
}

describe("the compress dialog", () => {
  it("compresses when Enter is pressed in the archive's name, and closes", async () => {
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    roots.push(root);
    act(() => root.render(createElement(MantineProvider, null, createElement(CompressHost))));
    const done: string[] = [];
    act(() =>
      showCompress({
        paneId: "left",
        tabId: "t1",
        entries: [{ name: "photos", is_dir: true, is_symlink: false, key: "photos" }],
        done: (_outcome, tabId) => done.push(tabId),
      }),
    );
    const field = () => document.querySelector<HTMLInputElement>('input[type="text"], input:not([type])');
    await until("the dialog", () => field() !== null);
    expect(field()!.value).toBe("photos");
    act(() => void field()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await until("the archive made", () => done.length === 1);
    expect(core.archives).toEqual([{ name: "photos.zip", fileNames: ["photos"] }]);
    await until("the dialog closed", () => document.querySelector('[role="dialog"]') === null);
    // The modal's closing transition ends before the test does.
    await act(() => new Promise((r) => setTimeout(r, 400)));
  });
});
