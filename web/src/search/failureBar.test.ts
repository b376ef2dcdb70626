import { describe, expect, it } from "vitest";

import { searchFailureBar } from "./failureBar";

const root = "ssh://box/home/ann/src";
const failed = { status: "error", warnings: ["box: connection lost", "find: gone"] };
const record = { kind: "not_responding", service: "ssh", message: "box is not responding" };

describe("searchFailureBar", () => {
  it("shows only for a failed search below a server", () => {
    const base = { failure: null, root, tabPath: root, connected: true };
    expect(searchFailureBar({ ...base, status: null })).toBeNull();
    expect(searchFailureBar({ ...base, status: { status: "complete", warnings: [] } })).toBeNull();
    expect(searchFailureBar({ ...base, status: failed, root: "local:///home/ann" })).toBeNull();
    expect(searchFailureBar({ ...base, status: failed })?.target).toBe("box");
  });

  it.each([
    [record, failed, record],
    [null, failed, { kind: "other", service: null, message: "box: connection lost\nfind: gone" }],
    [
      { message: "no kind" },
      { status: "error", warnings: [] },
      { kind: "other", service: null, message: "The search could not finish." },
    ],
  ])("explains the failure record, else the warnings, else a plain sentence (%#)", (failure, status, shown) => {
    expect(searchFailureBar({ status, failure, root, tabPath: root, connected: true })?.failure).toEqual(shown);
  });

  it.each([
    [true, root, "search-again", "Search Again"],
    [true, "local:///home/ann", "search-again", "Search Again"],
    [false, "ssh://box/tmp", "reconnect", "Reconnect and Search Again"],
    [false, "ssh://other/tmp", "open-server", "Open Server in New Tab"],
    [false, "local:///home/ann", "open-server", "Open Server in New Tab"],
  ])("retries by connection and tab (connected %s, tab %s)", (connected, tabPath, retry, label) => {
    const bar = searchFailureBar({ status: failed, failure: record, root, tabPath, connected });
    expect(bar?.retry).toBe(retry);
    expect(bar?.retryLabel).toBe(label);
  });
});
