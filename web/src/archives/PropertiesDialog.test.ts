// @vitest-environment happy-dom
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { PropertiesHost, showProperties } from "./propertiesHost";

const core = vi.hoisted(() => ({
  properties: null as null | ((args: { fileNames: string[] }) => Promise<unknown>),
  measured: null as unknown,
  setPermissions: [] as { fileName: string; mode: number }[],
  refuse: false,
  cancelled: [] as string[],
}));
vi.mock("../ipc/commands.gen", async (original) => ({
  ...(await original<typeof import("../ipc/commands.gen")>()),
  properties: (args: { fileNames: string[] }) => core.properties!(args),
  measure: () => (core.measured ? Promise.resolve(core.measured) : new Promise(() => undefined)),
  setPermissions: async (args: { fileName: string; mode: number }) => {
    core.setPermissions.push({ fileName: args.fileName, mode: args.mode });
    if (core.refuse) throw { kind: "permission_denied", message: "Operation not permitted" };
    return { names: [args.fileName], errors: [] };
  },
  cancelOperation: async ({ opId }: { opId: string }) => {
    core.cancelled.push(opId);
    return null;
  },
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const roots: ReturnType<typeof createRoot>[] = [];
afterEach(() => {
  for (const root of roots.splice(0)) act(() => root.unmount());
  document.body.innerHTML = "";
  core.measured = null;
  core.refuse = false;
  core.setPermissions = [];
});

function draw() {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(createElement(MantineProvider, null, createElement(PropertiesHost))));
  roots.push(root);
}

async function until(what: string, ready: () => boolean) {
  for (let i = 0; i < 200 && !ready(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(ready(), what).toBe(true);
}

const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]');
const text = () => dialog()?.textContent ?? "";
const tabs = () => [...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent);

const script = {
  can_edit_permissions: true,
  count: 1,
  name: "run.sh",
  mime: "application/x-shellscript",
  is_dir: false,
  location: "/home/u",
  size: 10,
  modified: null,
  accessed: null,
  created: null,
  mode: 0o644,
  owner: "u",
  group: "staff",
  link_target: null,
};

function open(names: string[], reported: unknown[] = [], changed: string[] = []) {
  act(() =>
    showProperties({
      paneId: "left",
      tabId: "t1",
      names,
      error: (e) => reported.push(e),
      changed: () => changed.push("changed"),
    }),
  );
}

describe("the properties dialog", () => {
  it("shows the failure of the core in place of its content", async () => {
    core.properties = async () => {
      throw { kind: "not_found", message: "No such file or directory" };
    };
    draw();
    open(["gone.txt"]);
    await until("the failure", () => text().includes("No such file or directory"));
    expect(dialog()!.querySelector('[role="alert"]')?.textContent).toBe("No such file or directory");
    expect(tabs()).toEqual([]);
    expect(document.querySelector(".mantine-Modal-title")?.textContent).toBe("Properties");
  });

  it("shows the general facts and the measured size, and cancels a running measurement on close", async () => {
    core.properties = async () => ({ ...script, count: 2, name: "2 items", mime: "" });
    draw();
    open(["a", "b"]);
    await until("the answer", () => text().includes("2 items selected"));
    expect(tabs()).toEqual(["General"]);
    expect(document.querySelector('[data-testid="properties-size"]')?.textContent).toContain("Calculating…");
    act(() => document.querySelector<HTMLButtonElement>(".mantine-Modal-close")!.click());
    await until("the measurement cancelled", () => core.cancelled.some((id) => id.startsWith("measure")));
  });

  it("changes one permission bit of the one entry, and leaves the mode as it was when that fails", async () => {
    core.properties = async () => script;
    core.measured = { bytes: 10, files: 1, dirs: 0, partial: false };
    const reported: unknown[] = [];
    const changed: string[] = [];
    draw();
    // A search hit's reference: the change goes to that entry, not to a name of the tab's folder.
    open(["@search/3"], reported, changed);
    await until("the answer", () => tabs().length === 2);
    expect(document.querySelector(".mantine-Modal-title")?.textContent).toBe("run.sh Properties");
    expect(document.querySelector('[data-testid="properties-size"]')?.textContent).toMatch(/^10 bytes \(10 bytes\)$/);
    act(() => document.querySelectorAll<HTMLButtonElement>('[role="tab"]')[1].click());
    await until("the grid", () => document.querySelector('[aria-label="Owner Execute"]') !== null);
    expect(document.querySelector('[data-testid="properties-mode"]')?.textContent).toBe("-rw-r--r-- (0644)");
    expect(text()).toContain("Owner u");
    expect(text()).toContain("Group staff");

    act(() => document.querySelector<HTMLInputElement>('[aria-label="Owner Execute"]')!.click());
    await until(
      "the new mode",
      () => document.querySelector('[data-testid="properties-mode"]')?.textContent === "-rwxr--r-- (0744)",
    );
    expect(core.setPermissions).toEqual([{ fileName: "@search/3", mode: 0o744 }]);
    expect(changed).toEqual(["changed"]);

    core.refuse = true;
    act(() => document.querySelector<HTMLInputElement>('[aria-label="Others Read"]')!.click());
    await until("the failure reported", () => reported.length === 1);
    expect(core.setPermissions[1]).toEqual({ fileName: "@search/3", mode: 0o740 });
    expect(document.querySelector('[data-testid="properties-mode"]')?.textContent).toBe("-rwxr--r-- (0744)");
    expect(document.querySelector<HTMLInputElement>('[aria-label="Others Read"]')!.checked).toBe(true);
    expect(changed).toEqual(["changed"]);
  });

  it("shows a volume's rows", async () => {
    draw();
    act(() =>
      showProperties({
        volume: {
          name: "Data",
          path: "local:///mnt/data",
          kind: "drive",
          device: "/dev/sdb1",
          file_system: "ext4",
          total: 0,
          free: 0,
        },
      }),
    );
    await until("the dialog", () => dialog() !== null);
    expect(document.querySelector(".mantine-Modal-title")?.textContent).toBe("Data Properties");
    expect(text()).toContain("/mnt/data");
    expect(text()).toContain("Unavailable");
  });
});
