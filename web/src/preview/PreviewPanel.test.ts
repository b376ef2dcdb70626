// @vitest-environment happy-dom
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { FileMeta } from "../ipc/commands.gen";
import { IconFolder } from "@tabler/icons-react";
import { versionKey, type PreviewEntry } from "./kinds";
import { facts, PreviewPanel } from "./PreviewPanel";

vi.mock("../ipc/commands.gen", async (original) => ({
  ...(await original<typeof import("../ipc/commands.gen")>()),
  listEntries: async (): Promise<FileMeta[]> => [
    {
      name: "a.txt",
      path: "local:///home/ann/docs/a.txt",
      is_dir: false,
      is_symlink: false,
      hidden: false,
      size: 3,
      modified: 0,
      mode: null,
      child_count: null,
    },
  ],
  folderSize: () => new Promise(() => undefined),
  cancelOperation: async () => null,
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const entry = (name: string, extra: Partial<PreviewEntry> = {}): PreviewEntry => ({
  name,
  path: `local:///home/ann/${name}`,
  is_dir: false,
  is_symlink: false,
  size: 10,
  modified: Date.UTC(2026, 2, 4, 9, 5),
  mode: 0o100644,
  ...extra,
});

describe("the facts of the preview panel", () => {
  const modified = Date.UTC(2026, 2, 4, 9, 5);
  const medium = new Date(modified).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
  const full = new Date(modified).toLocaleString(undefined, { dateStyle: "full", timeStyle: "medium" });
  it.each<{ what: string; e: PreviewEntry; rows: [string, string, string?][] }>([
    {
      what: "a small file: its size without a title",
      e: entry("notes.txt", { size: 999 }),
      rows: [
        ["Kind", "Plain text"],
        ["Size", "999 bytes"],
        ["Modified", medium, full],
        ["Permissions", "rw-r--r-- 644"],
        ["Where", "/home/ann", "/home/ann"],
      ],
    },
    {
      what: "a file of 1,000 bytes or more: the exact bytes as its title",
      e: entry("photo.png", { size: 1234567, mode: 0o100640 }),
      rows: [
        ["Kind", "Image"],
        ["Size", "1.2 MB", "1,234,567 bytes"],
        ["Modified", medium, full],
        ["Permissions", "rw-r----- 640"],
        ["Where", "/home/ann", "/home/ann"],
      ],
    },
    {
      what: "a folder: a measured size",
      e: entry("docs", { is_dir: true, mode: 0o40755, modified: null }),
      rows: [
        ["Kind", "Folder"],
        ["Size", ""],
        ["Permissions", "rwxr-xr-x 755"],
        ["Where", "/home/ann", "/home/ann"],
      ],
    },
    {
      what: "a local archive: its size and the unpacked total",
      e: entry("bundle.zip", { size: 2000, mode: null, modified: null }),
      rows: [
        ["Kind", "Archive"],
        ["Size", "2.0 kB", "2,000 bytes"],
        ["Unpacked", ""],
        ["Where", "/home/ann", "/home/ann"],
      ],
    },
  ])("$what", ({ e, rows }) => {
    const shown = facts(e, null).map((f) => [f.label, f.value, f.title]);
    expect(shown).toEqual(rows.map(([l, v, t]) => [l, v, t]));
  });

  it("takes the preview's facts only for the same version of the entry", () => {
    const e = entry("photo.png", { size: 2048 });
    const info = { path: e.path, version: versionKey(e), dimensions: "640 × 480" };
    expect(facts(e, info).map((f) => f.label)).toEqual(["Kind", "Size", "Dimensions", "Modified", "Permissions", "Where"]);
    expect(facts(e, info).find((f) => f.label === "Dimensions")?.value).toBe("640 × 480 px");
    expect(facts({ ...e, size: 4096 }, info).some((f) => f.label === "Dimensions")).toBe(false);
  });
});

describe("the preview panel of a folder", () => {
  const hosts: { root: ReturnType<typeof createRoot>; host: HTMLElement }[] = [];
  afterEach(() => {
    for (const { root, host } of hosts.splice(0)) {
      act(() => root.unmount());
      host.remove();
    }
  });

  it("shows the browser, the heading with the entry's tags, the actions, the summary and the facts in that order", async () => {
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    hosts.push({ root, host });
    const folder = entry("docs", { is_dir: true, mode: 0o40755, child_count: 1, tags: ["work", "2026"] });
    const actions = [{ id: "x", label: "Do it", icon: IconFolder, enabled: true, run: () => undefined }];
    act(() =>
      root.render(
        createElement(
          MantineProvider,
          null,
          createElement(PreviewPanel, {
            entry: folder,
            width: 320,
            onClose: () => undefined,
            onWidth: () => undefined,
            onMove: () => undefined,
            thumbnails: false,
            actions,
          }),
        ),
      ),
    );
    const parts = () =>
      [...host.querySelectorAll<HTMLElement>(".preview-panel__body > *")].map((el) =>
        el.classList.contains("contents")
          ? "browser"
          : (el.getAttribute("data-testid") ?? el.className).replace("preview-panel-", ""),
      );
    for (let i = 0; i < 200 && !host.querySelector('[data-testid="contents-summary"]'); i++)
      await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(parts()).toEqual(["browser", "name", "actions", "contents-summary", "information"]);
    const heading = host.querySelector('[data-testid="preview-panel-name"]')!;
    expect([...heading.querySelectorAll('[data-testid="preview-tag"]')].map((t) => t.textContent)).toEqual(["work", "2026"]);
    // The size is measured in the facts, not in the summary.
    const info = host.querySelector('[data-testid="preview-panel-information"]')!;
    expect(info.querySelector('[data-testid="measured-size"]')).not.toBeNull();
    expect(host.querySelector('[data-testid="contents-summary"] [data-testid="measured-size"]')).toBeNull();
  });
});
