import { describe, expect, it } from "vitest";

import type { Failure } from "../ipc/failure";
import { showsConnectionBar, tabBarView, type ServerStatus, type TabBarInput } from "./connectionBar";

const fail = (kind = "other", message = "cannot read /srv: boom"): Failure => ({ kind, service: "ssh", message });

function input(patch: Partial<TabBarInput> & { status?: ServerStatus | null; serverFailure?: Failure | null } = {}): TabBarInput {
  const { status = "connected", serverFailure = null, ...rest } = patch;
  return {
    server: { name: "box", status, failure: serverFailure },
    retryFailure: null,
    unavailable: null,
    connecting: false,
    cancelled: false,
    searchFailureShown: false,
    gvfs: false,
    ...rest,
  };
}

describe("showsConnectionBar", () => {
  it.each([
    ["a connected tab with nothing wrong", input(), false],
    ["an unavailable tab", input({ unavailable: fail() }), true],
    ["a retry failure", input({ retryFailure: fail() }), true],
    ["a known server that is not connected", input({ status: "not_connected" }), true],
    ["a lost server", input({ status: "lost" }), true],
    ["a connecting tab", input({ connecting: true }), true],
    ["a search failure shown for the same server", input({ retryFailure: fail(), searchFailureShown: true }), false],
    ["a local tab with nothing wrong", input({ server: null }), false],
  ])("%s", (_name, value, expected) => {
    expect(showsConnectionBar(value)).toBe(expected);
  });
});

describe("tabBarView", () => {
  type Row = [string, TabBarInput, string, string, string | null, string];
  // name, input, "tone/role", title, details, actions ([x] = filled)
  const rows: Row[] = [
    ["busy, connected", input({ connecting: true }), "busy/status", "Opening folder on box…", null, "Cancel"],
    [
      "busy, not connected",
      input({ connecting: true, status: "connecting" }),
      "busy/status",
      "Connecting to box…",
      null,
      "Cancel",
    ],
    [
      "cancelled, connected",
      input({ cancelled: true, retryFailure: fail() }),
      "quiet/status",
      "Opening folder on box cancelled",
      null,
      "[Try Again]",
    ],
    [
      "cancelled, not connected",
      input({ cancelled: true, status: "not_connected" }),
      "quiet/status",
      "Connection attempt to box cancelled",
      null,
      "[Connect]",
    ],
    [
      "connected, unavailable without failure reason",
      input({ unavailable: null }),
      "warning/alert",
      "Can’t open this folder on box",
      null,
      "[Try Again]",
    ],
    [
      "lost",
      input({ status: "lost", serverFailure: fail("unreachable", "ssh: broken pipe") }),
      "warning/alert",
      "Connection to box was lost",
      "ssh: broken pipe",
      "[Reconnect]",
    ],
    ["plainly not connected", input({ status: "not_connected" }), "quiet/status", "Not connected to box", null, "[Connect]"],
    [
      "unknown server, not connected",
      input({ status: null, unavailable: fail() }),
      "quiet/status",
      "Not connected to box",
      null,
      "[Connect]",
    ],
    [
      "lost inside a GVfs mount",
      input({ status: "lost", gvfs: true }),
      "warning/alert",
      "Connection to box was lost",
      null,
      "Reconnect, [Reconnect]",
    ],
    [
      "plainly not connected inside a GVfs mount",
      input({ status: "not_connected", gvfs: true }),
      "quiet/status",
      "Not connected to box",
      null,
      "[Connect]",
    ],
  ];
  it.each(rows)("%s", (_name, value, toneRole, title, details, actions) => {
    const view = tabBarView(value);
    if (view.type !== "status") throw new Error("expected a status bar");
    expect(`${view.tone}/${view.role}`).toBe(toneRole);
    expect(view.title).toBe(title);
    expect(view.details).toBe(details);
    expect(view.actions.map((a) => (a.primary ? `[${a.label}]` : a.label)).join(", ")).toBe(actions);
  });

  it("shows the failure bar for a server that failed or is still connected", () => {
    const connected = tabBarView(input({ retryFailure: fail("other") }));
    expect(connected).toMatchObject({ type: "failure", connected: true });
    if (connected.type === "failure") expect(connected.explanation.title).toBe("Couldn’t open this folder on box");

    const failed = tabBarView(input({ status: "failed", serverFailure: fail("authentication") }));
    expect(failed).toMatchObject({ type: "failure", connected: false });
    if (failed.type === "failure") expect(failed.explanation.title).toBe("Authentication failed for box");

    // A retry failure counts as failed even when the server's own status says not connected.
    const retried = tabBarView(input({ status: "not_connected", retryFailure: fail("refused") }));
    if (retried.type !== "failure") throw new Error("expected the failure bar");
    expect(retried.failure.kind).toBe("refused");
  });

  it("keeps the soft bar while busy or cancelled even with a failure", () => {
    expect(tabBarView(input({ retryFailure: fail(), connecting: true })).type).toBe("status");
    expect(tabBarView(input({ status: "failed", serverFailure: fail(), cancelled: true })).type).toBe("status");
  });

  it("shows a local failure as its own message", () => {
    const view = tabBarView(input({ server: null, unavailable: fail("other", "cannot read /mnt/x: gone") }));
    expect(view).toMatchObject({
      type: "status",
      tone: "warning",
      role: "alert",
      title: "Can’t open this folder",
      message: "cannot read /mnt/x: gone",
      preformatted: true,
    });
    const gvfs = tabBarView(input({ server: null, gvfs: true, unavailable: fail("not_responding") }));
    if (gvfs.type !== "status") throw new Error("expected a status bar");
    expect(gvfs.actions.map((a) => a.label)).toEqual(["Reconnect", "Try Again"]);
  });
});
