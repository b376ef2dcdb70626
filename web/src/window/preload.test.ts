import { afterEach, describe, expect, test, vi } from "vitest";

import { pane, state, tab } from "../test/records";
import { DialogPreload, listingsShown, NO_IDLE_DELAY_MS, whenIdle } from "./preload";

const waiting = { needs_listing: true };
const loading = { loading: true };
const listed = {};

// Left pane: a shown tab and a background tab; right pane: one tab.
const app = (left: object, background: object, right: object, active: "left" | "right" = "left") =>
  state(
    1,
    pane("left", 1, [tab("l1", 1, left), tab("l2", 1, background)], "l1"),
    pane("right", 1, [tab("r1", 1, right)]),
    active,
  );

describe("preloading the dialogs", () => {
  afterEach(() => vi.useRealTimers());

  test.each([
    ["both listed, split", app(listed, waiting, listed), true, true],
    ["the shown left tab waits", app(waiting, listed, listed), true, false],
    ["the right tab loads, split", app(listed, listed, loading), true, false],
    ["the right tab loads, not split, left active", app(listed, listed, loading), false, true],
    ["the right tab loads, not split, right active", app(listed, listed, loading, "right"), false, false],
  ])("%s", (_, a, split, shown) => {
    expect(listingsShown(a, split)).toBe(shown);
  });

  test("the load is scheduled once, on the first state with listings shown", () => {
    vi.useFakeTimers();
    const load = vi.fn();
    const preload = new DialogPreload(load);
    preload.seen(app(waiting, listed, listed), false);
    vi.advanceTimersByTime(10_000);
    expect(load).not.toHaveBeenCalled();
    preload.seen(app(listed, listed, listed), false);
    preload.seen(app(listed, listed, listed), true);
    // These tests' page has no idle notice: the load waits 1.5 s.
    vi.advanceTimersByTime(NO_IDLE_DELAY_MS - 1);
    expect(load).not.toHaveBeenCalled();
    vi.advanceTimersByTime(10_000);
    expect(load).toHaveBeenCalledOnce();
  });

  test("idle time is asked for with a 3 s limit where the page offers it", () => {
    const requestIdleCallback = vi.fn();
    const load = vi.fn();
    whenIdle(load, { requestIdleCallback });
    expect(requestIdleCallback).toHaveBeenCalledWith(load, { timeout: 3000 });
  });
});
