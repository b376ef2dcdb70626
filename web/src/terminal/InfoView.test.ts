// @vitest-environment happy-dom
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { file, tab } from "../test/records";
import { InfoView } from "./InfoView";

const core = vi.hoisted(() => ({ location: "" }));
vi.mock("../ipc/commands.gen", async (original) => ({
  ...(await original<typeof import("../ipc/commands.gen")>()),
  properties: async () => ({
    count: 1,
    name: "notes.txt",
    is_dir: false,
    location: core.location,
    size: 10,
    modified: null,
    mode: 0o644,
    accessed: null,
    created: null,
    owner: "u",
    group: "u",
    link_target: null,
  }),
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const roots: ReturnType<typeof createRoot>[] = [];
afterEach(() => {
  for (const root of roots.splice(0)) act(() => root.unmount());
  document.body.innerHTML = "";
});

async function where(location: string, folder: string): Promise<string | null> {
  core.location = location;
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  roots.push(root);
  const shown = tab("t1", 1, { current_path: folder });
  const entries = [file(`${folder}/notes.txt`, { size: 10 })];
  act(() =>
    root.render(
      createElement(
        MantineProvider,
        null,
        createElement(InfoView, { side: "left", tab: shown, entries, openProperties: () => undefined, propertiesTitle: "" }),
      ),
    ),
  );
  const row = () =>
    [...host.querySelectorAll(".info-view__fact")]
      .find((r) => r.querySelector("dt")?.textContent === "Where")
      ?.querySelector("dd");
  for (let i = 0; i < 100 && row()?.textContent === "—"; i++) await act(() => new Promise((r) => setTimeout(r, 20)));
  return row()?.textContent ?? null;
}

describe("the Info view", () => {
  it.each([
    ["local:///home/u/docs", "/home/u/docs"],
    ["ssh://web/srv/www", "ssh://web/srv/www"],
  ])("says where %s lies by its display path", async (location, shown) => {
    expect(await where(location, location)).toBe(shown);
  });
});
