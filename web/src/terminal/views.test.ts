import { afterEach, describe, expect, test, vi } from "vitest";

describe("the terminal emulator's chunk", () => {
  afterEach(() => {
    vi.doUnmock("./TerminalSessions");
    vi.resetModules();
  });

  test("is fetched once, and again the next time it is needed after a failed fetch", async () => {
    let fetches = 0;
    let online = false;
    vi.doMock("./TerminalSessions", () => {
      fetches += 1;
      if (!online) throw new Error("offline");
      return { viewOf: () => null };
    });
    const { loadTerminalSessions, loadedTerminalSessions } = await import("./views");
    await expect(loadTerminalSessions()).rejects.toThrow();
    expect(loadedTerminalSessions()).toBeNull();
    online = true;
    const chunk = await loadTerminalSessions();
    expect(loadedTerminalSessions()).toBe(chunk);
    await loadTerminalSessions();
    expect(fetches).toBe(2);
  });
});
