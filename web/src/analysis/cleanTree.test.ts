// @vitest-environment happy-dom
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";

import type { UsageNode } from "../ipc/commands.gen";
import { FakeShell } from "../test/fakeShell";
import { AnalysisHost, openClean } from "./host";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const GB = 1_000_000_000;
const node = (path: string, bytes: number, children?: UsageNode[]): UsageNode => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  is_dir: children !== undefined,
  bytes,
  items: children?.length ?? 0,
  children: children ?? [],
  folded: 0,
});
const root = node("local:///t", 6 * GB, [
  node("local:///t/media", 4 * GB, [node("local:///t/media/film.mkv", 4 * GB)]),
  node("local:///t/disk.img", 2 * GB),
]);

const hosts: { root: ReturnType<typeof createRoot>; host: HTMLElement }[] = [];
afterEach(() => {
  for (const h of hosts.splice(0)) {
    act(() => h.root.unmount());
    h.host.remove();
  }
});

async function until(what: string, ready: () => boolean) {
  for (let i = 0; i < 300 && !ready(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(ready(), what).toBe(true);
}

async function openTree() {
  new FakeShell()
    .on("location_capabilities", () => ({ trash: true, restore_trash: true }))
    .on("folder_usage", () => ({ inventory: { status: "complete", bytes: root.bytes, errors: [] }, root }));
  const host = document.createElement("div");
  document.body.append(host);
  const r = createRoot(host);
  hosts.push({ root: r, host });
  act(() => r.render(createElement(MantineProvider, null, createElement(AnalysisHost))));
  act(() => openClean("local:///t"));
  await until("the tree", () => document.querySelector('[data-testid="clean-tree"] [role="treeitem"]') !== null);
}

const row = (name: string) =>
  [...document.querySelectorAll<HTMLElement>('[data-testid="clean-tree"] [role="treeitem"]')].find((r) =>
    r.querySelector(".analysis-row__name")?.textContent?.startsWith(name),
  );
const names = () =>
  [...document.querySelectorAll('[data-testid="clean-tree"] [role="treeitem"] .analysis-row__name')].map((n) =>
    n.textContent?.replace(/ \(\d+\)$/, ""),
  );
const ticked = (name: string) => row(name)?.querySelector<HTMLInputElement>('input[type="checkbox"]')?.checked;

describe("clicking a row of the usage tree", () => {
  it.each<{ what: string; click: (r: HTMLElement) => HTMLElement; on: string; rows: string[]; ticked: string[] }>([
    {
      what: "a folder's size opens it",
      click: (r) => r.querySelector(".analysis-size")!,
      on: "media",
      rows: ["media", "film.mkv", "disk.img"],
      ticked: [],
    },
    {
      what: "a folder's name opens it",
      click: (r) => r.querySelector(".analysis-row__name")!,
      on: "media",
      rows: ["media", "film.mkv", "disk.img"],
      ticked: [],
    },
    {
      what: "a file's row ticks it",
      click: (r) => r.querySelector(".analysis-share")!,
      on: "disk.img",
      rows: ["media", "disk.img"],
      ticked: ["disk.img"],
    },
    {
      what: "a file's check box ticks it once",
      click: (r) => r.querySelector("input")!,
      on: "disk.img",
      rows: ["media", "disk.img"],
      ticked: ["disk.img"],
    },
    {
      what: "a folder's check box does not open it",
      click: (r) => r.querySelector("input")!,
      on: "media",
      rows: ["media", "disk.img"],
      ticked: ["media"],
    },
  ])("$what", async ({ click, on, rows, ticked: expected }) => {
    await openTree();
    act(() => click(row(on)!).click());
    expect(names()).toEqual(rows);
    expect(rows.filter((n) => ticked(n))).toEqual(expected);
  });

  it("closes an open folder on a second click", async () => {
    await openTree();
    act(() => row("media")!.querySelector<HTMLElement>(".analysis-size")!.click());
    act(() => row("media")!.querySelector<HTMLElement>(".analysis-size")!.click());
    expect(names()).toEqual(["media", "disk.img"]);
  });
});
