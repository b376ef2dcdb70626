import { afterEach, describe, expect, it, vi } from "vitest";

import { FakeShell, failure } from "../test/fakeShell";
import { folderUsage, loadConfig, previewBytes, saveKeymaps } from "./commands";
import { IpcError, normalise } from "./failure";
import { invoke, listen, opId, thumbnailId, unlisten } from "./invoke";

afterEach(() => vi.useRealTimers());

describe("invoke", () => {
  it("turns a failure record into an IpcError and passes other refusals through", async () => {
    const shell = new FakeShell().on("trash_items", failure("permission", "cannot trash /x: denied"));
    const err = await invoke("trash_items", { paneId: "left" }).catch((e) => e);
    expect(err).toBeInstanceOf(IpcError);
    expect(String(err)).toBe("cannot trash /x: denied");
    expect(normalise(err).kind).toBe("permission");
    const plain = await invoke("no_such").catch((e) => e);
    expect(plain).toBe("command no_such not found");
    expect(normalise(plain)).toEqual({ kind: "other", service: null, message: "command no_such not found" });
    expect(shell.calls[0]).toEqual({ command: "trash_items", args: { paneId: "left" } });
  });

  it("sends an empty object when there are no arguments", async () => {
    const shell = new FakeShell().on("sidebar", () => ({ places: [] }));
    await invoke("sidebar");
    expect(shell.calls[0].args).toEqual({});
  });
});

describe("ids", () => {
  it("operation ids share one counter and carry the time in base 36", () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_700_000_000_000);
    const a = opId("search");
    const b = opId("duplicate");
    const time = (1_700_000_000_000).toString(36);
    const [ka, ta, na] = a.split("-");
    const [kb, tb, nb] = b.split("-");
    expect([ka, ta, kb, tb]).toEqual(["search", time, "duplicate", time]);
    expect(Number(nb)).toBe(Number(na) + 1);
    expect(opId("reduce-image")).toMatch(new RegExp(`^reduce-image-${time}-\\d+$`));
  });

  it("thumbnail ids have their own counter and a decimal time", () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_700_000_000_000);
    const a = thumbnailId();
    const b = thumbnailId();
    expect(a).toMatch(/^thumbnail-1700000000000-\d+$/);
    expect(Number(b.split("-")[2])).toBe(Number(a.split("-")[2]) + 1);
  });
});

describe("wrappers", () => {
  it("preview_bytes must answer raw bytes", async () => {
    const shell = new FakeShell().on("preview_bytes", () => "text");
    const err = await previewBytes("local:///a", "preview-1").catch((e) => e);
    expect(normalise(err)).toEqual({ kind: "other", service: null, message: "Expected binary preview data from the backend" });
    shell.on("preview_bytes", () => new Uint8Array([1, 2]));
    expect(await previewBytes("local:///a", "preview-2")).toEqual(new Uint8Array([1, 2]));
    expect(shell.calls[1].args).toEqual({ path: "local:///a", page: null, opId: "preview-2" });
  });

  it("load_config and save_keymaps check what the core answers", async () => {
    const shell = new FakeShell().on("load_config", () => ({ directory: "/c", settings: [], keymaps: {} }));
    await expect(loadConfig()).rejects.toThrow("Expected a JSON object from the backend");
    shell.on("load_config", () => ({ directory: "/c", settings: {}, keymaps: { bindings: { copy: "Mod+C" } } }));
    await expect(loadConfig()).rejects.toThrow("Expected shortcut arrays from the backend");
    shell.on("save_keymaps", () => ({ bindings: { copy: ["Mod+C"] }, vim: {} }));
    await expect(saveKeymaps({})).resolves.toEqual({ bindings: { copy: ["Mod+C"] }, vim: {} });
  });

  it("folder_usage hands its channel's messages over", async () => {
    const shell = new FakeShell();
    const progress: unknown[] = [];
    shell.on("folder_usage", (args) => {
      shell.send(args.onProgress, { current: "/a", folders: 1, files: 2, bytes: 3, expected: null });
      return { done: true };
    });
    await folderUsage("local:///a", "usage-1", (p) => progress.push(p));
    expect(progress).toHaveLength(1);
  });
});

describe("events", () => {
  it("unlisten undoes a subscription once it is made", async () => {
    const shell = new FakeShell();
    const got: unknown[] = [];
    const handle = listen("fs-changed", (p) => got.push(p));
    await handle;
    shell.emit("fs-changed", ["local:///a"]);
    await unlisten(handle);
    shell.emit("fs-changed", ["local:///b"]);
    expect(got).toEqual([["local:///a"]]);
    await unlisten(Promise.reject(new Error("never made")));
  });
});
