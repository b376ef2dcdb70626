// @vitest-environment happy-dom
// The update mark as the update dialog and the update notice draw it: the badge follows the state of
// the check.
import { MantineProvider } from "@mantine/core";
import { act, createElement, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { NoticeHost } from "../failures";
import { readRelease } from "./check";
import { announce } from "./host";
import UpdatesDialog from "./UpdatesDialog";

const world = vi.hoisted(() => ({
  installed: "0.9.6" as string | null,
  arch: "x86_64",
  answer: null as null | (() => Promise<Response>),
}));
vi.mock("../ipc/commands.gen", async (original) => ({
  ...(await original<typeof import("../ipc/commands.gen")>()),
  cpuArch: async () => world.arch,
  openDownloadPage: async () => null,
  openedByTovrel: async () => false,
}));
vi.mock("../ipc/invoke", async (original) => ({
  ...(await original<typeof import("../ipc/invoke")>()),
  shell: async (name: string) => {
    if (name !== "app_info" || world.installed === null) throw new Error("no shell");
    return { version: world.installed };
  },
}));
vi.mock("../prefs/PrefsProvider", () => ({
  usePrefs: () => ({ prefs: { checkUpdates: true }, setPrefs: () => undefined }),
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const roots: ReturnType<typeof createRoot>[] = [];
afterEach(() => {
  for (const root of roots.splice(0)) act(() => root.unmount());
  document.body.innerHTML = "";
  vi.unstubAllGlobals();
  world.installed = "0.9.6";
});

async function draw(node: ReactNode): Promise<void> {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  roots.push(root);
  await act(async () => root.render(createElement(MantineProvider, null, node)));
  // Lets the dialog's reads settle.
  for (let i = 0; i < 5; i += 1) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
}

const json =
  (body: unknown, status = 200) =>
  async () =>
    new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
const release = (version: string, platforms: string[]) => ({
  version,
  publishedAt: "2026-12-01T00:00:00Z",
  platforms,
});

// What the mark shows: its state, the icon of its badge (null: the spinner) and the badge's colour.
function shownMark(scope: ParentNode = document) {
  const mark = scope.querySelector<HTMLElement>('[data-testid="update-mark"]');
  if (!mark) return null;
  const badge = mark.querySelector<HTMLElement>('[data-testid="update-mark-badge"]')!;
  const icon = badge.querySelector("svg.tabler-icon");
  return {
    state: mark.dataset.state,
    size: mark.dataset.size,
    logo: mark.querySelector("img")?.getAttribute("src"),
    icon: icon ? [...icon.classList].find((c) => c.startsWith("tabler-icon-"))!.slice("tabler-icon-".length) : null,
    spinner: badge.querySelector('[data-testid="update-mark-spinner"]') !== null,
    colour: badge.style.background || null,
  };
}

describe("the update dialog's mark", () => {
  it.each([
    [
      "a newer release with a Linux package",
      "available",
      "arrow-down",
      "var(--accent)",
      json(release("1.0.0", ["linux", "windows"])),
    ],
    [
      "a newer release without a Linux package",
      "pending",
      "clock",
      "var(--mantine-color-orange-filled)",
      json(release("1.0.0", ["windows"])),
    ],
    ["the installed release", "current", "check", "var(--mantine-color-green-filled)", json(release("0.9.6", ["linux"]))],
    ["an older release", "ahead", "flask", "var(--mantine-color-violet-filled)", json(release("0.9.5", ["linux"]))],
    ["no published release", "error", "exclamation-mark", "var(--mantine-color-red-filled)", json({}, 404)],
    [
      "an unreachable server",
      "error",
      "exclamation-mark",
      "var(--mantine-color-red-filled)",
      () => Promise.reject(new TypeError("Load failed")),
    ],
  ])("%s: the %s mark", async (_case, state, icon, colour, answer) => {
    vi.stubGlobal("fetch", answer);
    await draw(createElement(UpdatesDialog, { onClose: () => undefined }));
    expect(document.querySelector('[data-testid="update-state"]')?.getAttribute("data-state")).toBe(state);
    expect(shownMark()).toEqual({ state, size: "large", logo: "/logo.png", icon, spinner: false, colour });
  });

  it("spins while the release server has not answered", async () => {
    vi.stubGlobal("fetch", () => new Promise(() => undefined));
    await draw(createElement(UpdatesDialog, { onClose: () => undefined }));
    expect(shownMark()).toEqual({ state: "checking", size: "large", logo: "/logo.png", icon: null, spinner: true, colour: null });
  });

  it("shows the error mark when the installed version cannot be read", async () => {
    world.installed = null;
    vi.stubGlobal("fetch", json(release("1.0.0", ["linux"])));
    await draw(createElement(UpdatesDialog, { onClose: () => undefined }));
    expect(shownMark()?.state).toBe("error");
    expect(shownMark()?.icon).toBe("exclamation-mark");
  });
});

describe("the update notice", () => {
  it("shows the small mark of an available update in place of its icon, and the versions", async () => {
    await draw(createElement(NoticeHost));
    act(() => announce(readRelease(release("1.0.0", ["linux"]))!, "0.9.6", () => undefined));
    const notice = document.querySelector<HTMLElement>('[data-testid="notice"]')!;
    expect(notice.textContent).toContain("Tovrel 1.0.0 is available");
    expect(shownMark(notice)).toEqual({
      state: "available",
      size: "small",
      logo: "/logo.png",
      icon: "arrow-down",
      spinner: false,
      colour: "var(--accent)",
    });
    expect(notice.querySelector(".tovrel-notice__picture [data-testid='update-mark']")).not.toBeNull();
    // The versions, with the arrow between them spoken as "to".
    const detail = notice.querySelector<HTMLElement>('[data-testid="notice-detail"]')!;
    expect(detail.textContent).toMatch(/^0\.9\.6 → 1\.0\.0 · released /);
    expect(detail.querySelector('[role="img"]')?.getAttribute("aria-label")).toBe("to");
  });
});
