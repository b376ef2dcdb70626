// The renderer of a terminal: the GPU add-on when the setting allows it and the page can give it a
// WebGL2 context, else xterm.js's own DOM renderer. When the add-on cannot be loaded it is not tried
// again while the page lives; when it loses its context it is dropped and the DOM renderer draws.

type Renderer = "webgl" | "dom";

export interface GpuAddon {
  onContextLoss(listener: () => void): unknown;
  dispose(): void;
}

export interface GpuLoader {
  // Whether the page can make a WebGL2 context at all.
  available(): boolean;
  create(): GpuAddon;
  // Loads the add-on into the terminal (this is where a missing WebGL2 shows).
  load(addon: GpuAddon): void;
}

let failed = false;

// Whether loading the add-on failed once in this page.
export const gpuFailed = (): boolean => failed;
// For tests: the page starts again.
export function forgetGpuFailure(): void {
  failed = false;
}

export class TerminalRenderer {
  private addon: GpuAddon | null = null;
  private current: Renderer = "dom";

  constructor(
    private readonly loader: GpuLoader,
    private readonly changed: (renderer: Renderer) => void,
  ) {}

  get renderer(): Renderer {
    return this.current;
  }

  // Loads the GPU add-on when `wanted` and it was never found missing; answers the renderer in use.
  start(wanted: boolean): Renderer {
    if (this.addon || !wanted || failed) return this.set(this.addon ? "webgl" : "dom");
    let addon: GpuAddon | null = null;
    try {
      if (!this.loader.available()) throw new Error("WebGL2 is not available");
      addon = this.loader.create();
      addon.onContextLoss(() => {
        if (this.addon === addon) this.drop();
      });
      this.loader.load(addon);
    } catch {
      failed = true;
      quietly(() => addon?.dispose());
      return this.set("dom");
    }
    this.addon = addon;
    return this.set("webgl");
  }

  // Drops the add-on (context lost, or the terminal ends): the DOM renderer draws.
  drop(): void {
    const addon = this.addon;
    this.addon = null;
    quietly(() => addon?.dispose());
    this.set("dom");
  }

  private set(renderer: Renderer): Renderer {
    this.current = renderer;
    this.changed(renderer);
    return renderer;
  }
}

function quietly(run: () => void): void {
  try {
    run();
  } catch {
    // the add-on was half made; nothing more to undo
  }
}

let webgl2: boolean | null = null;

// Whether this page can make WebGL2 contexts; asked once (each probe costs a context).
export function pageHasWebgl2(): boolean {
  if (webgl2 !== null) return webgl2;
  try {
    const canvas = document.createElement("canvas");
    const gl = canvas.getContext("webgl2");
    webgl2 = !!gl;
    (gl?.getExtension("WEBGL_lose_context") as { loseContext(): void } | null)?.loseContext();
  } catch {
    webgl2 = false;
  }
  return webgl2;
}
