import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CANCELLED_MESSAGE, ThumbnailQueue } from "./thumbnails";

interface Pending {
  path: string;
  id: string;
  resolve(v: string): void;
  reject(e: unknown): void;
}

function makeQueue() {
  const loads: Pending[] = [];
  const cancelled: string[] = [];
  const queue = new ThumbnailQueue({
    load: (path, id) => new Promise<string>((resolve, reject) => loads.push({ path, id, resolve, reject })),
    cancel: async (id) => cancelled.push(id),
  });
  return { queue, loads, cancelled };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("thumbnail queues", () => {
  it("shares one command per picture; one caller giving up leaves the other its picture", async () => {
    const { queue, loads } = makeQueue();
    const a = new AbortController();
    const first = queue.request("local:///p.png", a.signal);
    const second = queue.request("local:///p.png");
    await vi.advanceTimersByTimeAsync(150);
    expect(loads).toHaveLength(1);
    a.abort();
    await expect(first).rejects.toThrow(CANCELLED_MESSAGE);
    loads[0].resolve("/cache/p.png");
    await expect(second).resolves.toBe("/cache/p.png");
  });

  it("cancels a running command when everyone gave up, and never sends one for icons that flew past", async () => {
    const { queue, loads, cancelled } = makeQueue();
    const a = new AbortController();
    const b = new AbortController();
    const p1 = queue.request("local:///p.png", a.signal).catch((e) => e);
    const p2 = queue.request("local:///p.png", b.signal).catch((e) => e);
    await vi.advanceTimersByTimeAsync(150);
    a.abort();
    b.abort();
    expect((await p1).message).toBe(CANCELLED_MESSAGE);
    expect(await p2).toBeInstanceOf(Error);
    expect(cancelled).toEqual([loads[0].id]);

    const c = new AbortController();
    const p3 = queue.request("local:///q.png", c.signal).catch((e) => e);
    await vi.advanceTimersByTimeAsync(100);
    c.abort();
    await vi.advanceTimersByTimeAsync(500);
    expect((await p3).message).toBe(CANCELLED_MESSAGE);
    expect(loads).toHaveLength(1);
    await expect(queue.request("local:///r.png", c.signal)).rejects.toThrow(CANCELLED_MESSAGE);
  });

  it("runs two at a time; urgent requests overtake and ignore holds", async () => {
    const { queue, loads } = makeQueue();
    const results = ["a", "b", "c"].map((n) => queue.request(`local:///${n}.png`));
    await vi.advanceTimersByTimeAsync(150);
    expect(loads.map((l) => l.path)).toEqual(["local:///a.png", "local:///b.png"]);
    const urgent = queue.request("local:///u.png", undefined, true);
    loads[0].resolve("/a");
    await settle();
    expect(loads.map((l) => l.path)).toEqual(["local:///a.png", "local:///b.png", "local:///u.png"]);
    await expect(results[0]).resolves.toBe("/a");
    loads[1].resolve("/b");
    loads[2].resolve("/u");
    await expect(urgent).resolves.toBe("/u");
    await settle();
    expect(loads.map((l) => l.path).at(-1)).toBe("local:///c.png");
  });

  it("while scrolling no ordinary thumbnail starts", async () => {
    const { queue, loads } = makeQueue();
    void queue.request("local:///a.png");
    for (let i = 0; i < 5; i++) {
      await vi.advanceTimersByTimeAsync(100);
      queue.hold();
    }
    expect(loads).toHaveLength(0);
    void queue.request("local:///now.png", undefined, true);
    await settle();
    expect(loads.map((l) => l.path)).toEqual(["local:///now.png"]);
    await vi.advanceTimersByTimeAsync(150);
    expect(loads.map((l) => l.path)).toEqual(["local:///now.png", "local:///a.png"]);
  });

  it("a failed picture fails every caller with the command's failure", async () => {
    const { queue, loads } = makeQueue();
    const one = queue.request("local:///x.png", undefined, true);
    const two = queue.request("local:///x.png");
    await settle();
    loads[0].reject({ kind: "other", service: null, message: "cannot decode" });
    await expect(one).rejects.toEqual({ kind: "other", service: null, message: "cannot decode" });
    await expect(two).rejects.toEqual({ kind: "other", service: null, message: "cannot decode" });
  });
});
