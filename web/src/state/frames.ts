// Animation frames shared by the page's stores: the callbacks asked for the next frame run together in
// one animation frame callback, so that the updates they make in that frame (a listing's snapshot, a
// step of its order) are drawn by one render instead of one render each.
// Exports:
//   requestFrame(callback)   runs the callback at the next frame; answers a handle
//   cancelFrame(handle)      forgets a callback that has not run
//   sinceFrame()             milliseconds since the last frame that ran callbacks began
const waiting = new Map<number, () => void>();
let next = 1;
let asked = false;
let started = -Infinity;

function run(): void {
  asked = false;
  started = now();
  const due = [...waiting.values()];
  waiting.clear();
  for (const callback of due) {
    try {
      callback();
    } catch (error) {
      // One failing callback does not keep the others of its frame from running.
      queueMicrotask(() => {
        throw error;
      });
    }
  }
}

export function requestFrame(callback: () => void): number {
  const handle = next++;
  waiting.set(handle, callback);
  if (!asked) {
    asked = true;
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(run);
    else setTimeout(run, 16);
  }
  return handle;
}

function now(): number {
  return typeof performance !== "undefined" ? performance.now() : Date.now();
}

// Asked in a task right after a frame, the time that frame's work took: its callbacks, the render they
// caused, its layout and paint, and the tasks that ran after it so far.
export function sinceFrame(): number {
  return now() - started;
}

export function cancelFrame(handle: number): void {
  waiting.delete(handle);
}
