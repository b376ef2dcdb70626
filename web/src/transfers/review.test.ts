import { describe, expect, it, vi } from "vitest";

import type { Capabilities, FileMeta, TransferPreflight } from "../ipc/commands.gen";
import {
  affectedItems,
  appliedChoices,
  choiceOptions,
  namesText,
  namesTitle,
  policyFor,
  review,
  sourcesLine,
  type ReviewHost,
  type TransferRequest,
} from "./review";

const meta = (path: string, is_dir = false): FileMeta => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  is_dir,
  is_symlink: false,
  hidden: false,
  size: 3,
  modified: 0,
  mode: 0o644,
  child_count: null,
});

const caps = (write: boolean, replace = true): Capabilities => ({
  write,
  rename: true,
  trash: true,
  restore_trash: true,
  replace,
  open_external: true,
  preview: true,
  terminal: true,
  shell: true,
  permissions: true,
});

const outcome = { state: { revision: 1, tabs: [], deltas: [], clipboard: null, undo_label: null }, names: ["a.txt"], errors: [] };

// A preflight answer; without a review id unless it names one.
type PreflightOf = Omit<TransferPreflight, "review"> & { review?: string | null };

function setup(preflight: PreflightOf | null, opts: { write?: boolean; names?: unknown; streams?: unknown[] } = {}) {
  const streams = [...(opts.streams ?? [])];
  const host = {
    capabilities: vi.fn(async () => caps(opts.write ?? true)),
    askNames: vi.fn(async () => (opts.names === undefined ? "keep_both" : opts.names)),
    askStreams: vi.fn(async () => streams.shift() ?? null),
    opId: vi.fn((p: string) => `${p}-x-1`),
    apply: vi.fn(),
    reportError: vi.fn(),
    display: (l: string) => `This computer › ${l.replace("local://", "")}`,
  } as unknown as ReviewHost & Record<string, ReturnType<typeof vi.fn>>;
  const request: TransferRequest = {
    destination: "local:///dest",
    prefix: "pane-transfer",
    preflight: vi.fn(async () => ({ destination: "", conflicts: [], stream_loss: [], review: null, ...preflight })),
    execute: vi.fn(async () => outcome),
    selection: { tabId: "t2", path: "local:///dest" },
    onComplete: vi.fn(),
  };
  return { host, request };
}

const conflict = (path: string, can_merge = false) => ({
  source: meta(path),
  destination: meta(`local:///dest/${path.split("/").pop()}`),
  can_merge,
});

describe("the review flow", () => {
  it("runs at once with the policy “error” when nothing conflicts, and applies the outcome in the selection", async () => {
    const { host, request } = setup({ destination: "local:///dest", conflicts: [], stream_loss: [] });
    expect(await review(request, host)).toEqual(outcome);
    expect(host.askNames).not.toHaveBeenCalled();
    expect(request.execute).toHaveBeenCalledExactlyOnceWith("error", "pane-transfer-x-1", null);
    expect(host.apply).toHaveBeenCalledWith(outcome, { tabId: "t2", path: "local:///dest" });
    expect(request.onComplete).toHaveBeenCalledWith(outcome);
  });

  it("refuses a destination that cannot be written before asking anything", async () => {
    const { host, request } = setup(
      { destination: "local:///dest", conflicts: [conflict("local:///src/a.txt")], stream_loss: [] },
      { write: false },
    );
    expect(await review(request, host)).toBeNull();
    expect(host.reportError).toHaveBeenCalledWith("This destination is read-only.");
    expect(host.askNames).not.toHaveBeenCalled();
    expect(request.execute).not.toHaveBeenCalled();
  });

  it("reports a failed preflight and runs nothing", async () => {
    const { host, request } = setup(null);
    request.preflight = () => Promise.reject({ kind: "other", service: null, message: "no tab t1" });
    expect(await review(request, host)).toBeNull();
    expect(host.reportError).toHaveBeenCalledOnce();
    expect(request.execute).not.toHaveBeenCalled();
  });

  it("asks about the conflicting names with their texts and runs with the choice and the review; Cancel runs nothing", async () => {
    const pre = {
      destination: "local:///dest",
      conflicts: [conflict("local:///src/a.txt"), conflict("local:///src/b")],
      stream_loss: [],
      review: "review-7",
    };
    const { host, request } = setup(pre, { names: "replace" });
    await review(request, host);
    expect(host.askNames).toHaveBeenCalledWith({
      names: ["a.txt", "b"],
      details: pre.conflicts,
      destination: "This computer › /dest",
      sourceLocations: ["This computer › /src/a.txt", "This computer › /src/b"],
      canReplace: true,
    });
    expect(request.execute).toHaveBeenCalledWith("replace", "pane-transfer-x-1", "review-7");

    const cancelled = setup(pre, { names: null });
    expect(await review(cancelled.request, cancelled.host)).toBeNull();
    expect(cancelled.request.execute).not.toHaveBeenCalled();
    expect(cancelled.host.reportError).not.toHaveBeenCalled();
  });

  it("reports a failed run through the error handler", async () => {
    const { host, request } = setup({ destination: "local:///dest", conflicts: [], stream_loss: [] });
    request.execute = () => Promise.reject({ kind: "other", service: null, message: "operation x is already running" });
    expect(await review(request, host)).toBeNull();
    expect(host.reportError).toHaveBeenCalledOnce();
    expect(host.apply).not.toHaveBeenCalled();
  });

  it("asks about stream loss only for items that will still be copied", async () => {
    const pre = {
      destination: "local:///dest",
      conflicts: [conflict("local:///src/a.txt")],
      stream_loss: [
        { path: "local:///src/a.txt", name: "a.txt" },
        { path: "local:///src/c.txt", name: "c.txt" },
      ],
    };
    const { host, request } = setup(pre, { names: "skip", streams: [{ choice: "copy_without_streams", remaining: false }] });
    await review(request, host);
    expect(host.askStreams).toHaveBeenCalledOnce();
    expect(host.askStreams).toHaveBeenCalledWith({
      item: pre.stream_loss[1],
      destination: "This computer › /dest",
      hasRemaining: false,
    });
    expect(request.execute).toHaveBeenCalledWith(
      {
        choices: {},
        default: "skip",
        stream_review: { destination: "local:///dest", choices: { "local:///src/c.txt": "copy_without_streams" } },
      },
      "pane-transfer-x-1",
      null,
    );
  });

  it("applies one stream answer to all remaining items when asked to, and abandons on close", async () => {
    const items = ["x", "y", "z"].map((n) => ({ path: `local:///src/${n}`, name: n }));
    const pre = { destination: "local:///dest", conflicts: [], stream_loss: items };
    const { host, request } = setup(pre, { streams: [{ choice: "skip", remaining: true }] });
    await review(request, host);
    expect(host.askStreams).toHaveBeenCalledOnce();
    expect(host.askStreams).toHaveBeenCalledWith({ item: items[0], destination: "This computer › /dest", hasRemaining: true });
    const policy = (request.execute as ReturnType<typeof vi.fn>).mock.calls[0][0];
    expect(policy.stream_review.choices).toEqual({
      "local:///src/x": "skip",
      "local:///src/y": "skip",
      "local:///src/z": "skip",
    });

    const closed = setup(pre, { streams: [] });
    expect(await review(closed.request, closed.host)).toBeNull();
    expect(closed.request.execute).not.toHaveBeenCalled();
  });
});

describe("policies and the names review's texts", () => {
  it("finds an item's policy by location, then by name, then the default", () => {
    const policy = { default: "error" as const, choices: { "local:///a/x": "replace" as const, x: "skip" as const } };
    expect(policyFor(policy, "local:///a/x", "x")).toBe("replace");
    expect(policyFor(policy, "local:///b/x", "x")).toBe("skip");
    expect(policyFor(policy, "local:///b/y", "y")).toBe("error");
    expect(policyFor("keep_both", "local:///b/y", "y")).toBe("keep_both");
    expect(affectedItems({ destination: "d", conflicts: [], stream_loss: [], review: null }, "skip")).toEqual([]);
  });

  it("words one and several names, and what replacing does where it can and cannot recover", () => {
    expect(namesTitle(["a.txt"])).toBe("\u201ca.txt\u201d already exists");
    expect(namesTitle(["a", "b", "c"])).toBe("3 items already exist");
    expect(namesText({ names: ["a"], destination: "This computer › /d", canReplace: true })).toBe(
      "This name is already used in \u201cThis computer › /d\u201d. Replacing keeps the previous version in the Trash for recovery.",
    );
    expect(namesText({ names: ["a", "b"], destination: "D", canReplace: false })).toBe(
      "These names are already used in \u201cD\u201d. Choose Skip or Keep Both. Recoverable replacement is unavailable here.",
    );
    expect(sourcesLine([])).toBeNull();
    expect(sourcesLine(["a", "b", "c", "d", "e"])).toBe("From: a; b; c; +2 entries");
  });

  it("offers replace only where the destination can replace and merge only for two real folders", () => {
    const file = conflict("local:///src/a.txt");
    const folders = conflict("local:///src/dir", true);
    expect(choiceOptions(file, false).map((o) => o.value)).toEqual(["skip", "keep_both"]);
    expect(choiceOptions(folders, true).map((o) => o.value)).toEqual(["skip", "keep_both", "replace", "merge"]);
    expect(appliedChoices([file, folders], { "local:///src/dir": "merge" })).toEqual({
      default: "skip",
      choices: { "local:///src/a.txt": "skip", "local:///src/dir": "merge" },
    });
  });
});
