import { beforeEach, describe, expect, it } from "vitest";

import { forgetGpuFailure, gpuFailed, TerminalRenderer, type GpuAddon, type GpuLoader } from "./gpu";

class FakeAddon implements GpuAddon {
  lose: (() => void) | null = null;
  disposed = false;
  onContextLoss(listener: () => void) {
    this.lose = listener;
  }
  dispose() {
    this.disposed = true;
  }
}

function loader(opts: { available?: boolean; loadThrows?: boolean } = {}) {
  const made: FakeAddon[] = [];
  const l: GpuLoader & { made: FakeAddon[]; loads: number } = {
    made,
    loads: 0,
    available: () => opts.available ?? true,
    create: () => {
      const a = new FakeAddon();
      made.push(a);
      return a;
    },
    load: () => {
      l.loads += 1;
      if (opts.loadThrows) throw new Error("WebGL2 not supported");
    },
  };
  return l;
}

beforeEach(forgetGpuFailure);

describe("the terminal's renderer", () => {
  it("uses the GPU add-on when it loads, and the DOM renderer once its context is lost", () => {
    const l = loader();
    const seen: string[] = [];
    const r = new TerminalRenderer(l, (x) => seen.push(x));
    expect(r.start(true)).toBe("webgl");
    l.made[0].lose!();
    expect(r.renderer).toBe("dom");
    expect(l.made[0].disposed).toBe(true);
    expect(seen).toEqual(["webgl", "dom"]);
  });

  it("falls back to the DOM renderer when WebGL2 is missing, and never tries again in this page", () => {
    const first = loader({ loadThrows: true });
    const r = new TerminalRenderer(first, () => undefined);
    expect(r.start(true)).toBe("dom");
    expect(first.made[0].disposed).toBe(true);
    expect(gpuFailed()).toBe(true);
    // Another terminal of the page does not try.
    const second = loader();
    expect(new TerminalRenderer(second, () => undefined).start(true)).toBe("dom");
    expect(second.loads).toBe(0);
  });

  it("does not ask for a context where the page has none, nor when the setting is off", () => {
    const none = loader({ available: false });
    expect(new TerminalRenderer(none, () => undefined).start(true)).toBe("dom");
    expect(none.made).toEqual([]);
    forgetGpuFailure();
    const off = loader();
    expect(new TerminalRenderer(off, () => undefined).start(false)).toBe("dom");
    expect(off.loads).toBe(0);
    expect(gpuFailed()).toBe(false);
  });
});
