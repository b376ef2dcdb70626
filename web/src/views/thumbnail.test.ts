// @vitest-environment happy-dom
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { file } from "../test/records";
import { FileView, type FileViewProps } from "./FileView";
import { picturedAsItIs } from "./thumbnail";

// The core's thumbnails: each request waits until the test answers it (a path) or refuses it (null).
const queue = vi.hoisted(() => ({ answers: new Map<string, (path: string | null) => void>() }));
vi.mock("../listing/thumbnails", async (original) => ({
  ...(await original<typeof import("../listing/thumbnails")>()),
  requestThumbnail: (location: string) =>
    new Promise<string>((resolve, reject) =>
      queue.answers.set(location, (path) =>
        path === null ? reject(new Error("The image format GIF is not supported")) : resolve(path),
      ),
    ),
}));

// Pictures decode when the test says so.
const decoding = new Map<string, () => void>();
class FakeImage {
  decoding = "";
  src = "";
  decode(): Promise<void> {
    return new Promise((resolve) => decoding.set(this.src, resolve));
  }
}

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 800 });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 600 });
  vi.stubGlobal("Image", FakeImage);
});
afterEach(() => {
  document.body.replaceChildren();
  queue.answers.clear();
  decoding.clear();
});

const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));

function drawGrid(names: string[]) {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  const props: FileViewProps = {
    id: "v",
    locationKey: "t1 local:///d",
    entries: names.map((n) => file(`local:///d/${n}`, { size: 2048 })),
    mode: "grid",
    zoom: 2,
    selected: [],
    cursor: null,
    singleClick: false,
    columns: ["size"],
    columnWidths: undefined,
    sort: { sortKey: "name", sortDesc: false, foldersFirst: true },
    clipboard: null,
    label: "Files",
    actionOf: () => null,
    onSelect: () => undefined,
    onOpen: () => undefined,
    onOpenSelection: () => undefined,
    onSort: () => undefined,
    onColumns: () => undefined,
    onColumnWidth: () => undefined,
    filter: "",
    keyMode: "standard",
    onFilter: () => undefined,
    thumbnails: true,
  };
  act(() => root.render(createElement(FileView, props)));
  const picture = (name: string) =>
    host
      .querySelector<HTMLImageElement>(`[data-testid="entry"][data-name="${name}"] [data-testid="entry-thumbnail"]`)
      ?.getAttribute("src") ?? null;
  return { picture, done: () => act(() => root.unmount()) };
}

describe("a grid's thumbnails", () => {
  it("show a thumbnail only once it has decoded whole, never while it loads", async () => {
    const v = drawGrid(["photo.jpg"]);
    await flush();
    expect(v.picture("photo.jpg")).toBeNull();
    act(() => queue.answers.get("local:///d/photo.jpg")!("/cache/ab.png"));
    await flush();
    // Loaded but not decoded: still the kind icon.
    expect(v.picture("photo.jpg")).toBeNull();
    act(() => decoding.get("asset://localhost/cache/ab.png")!());
    await flush();
    expect(v.picture("photo.jpg")).toBe("asset://localhost/cache/ab.png");
    v.done();
  });

  it("show a small local GIF as it is once it has decoded whole, while the core cannot make its thumbnail", async () => {
    const v = drawGrid(["red.gif"]);
    await flush();
    // Still loading: the kind icon, not a picture drawn in part.
    expect(v.picture("red.gif")).toBeNull();
    act(() => decoding.get("asset://localhost/d/red.gif")!());
    await flush();
    expect(v.picture("red.gif")).toBe("asset://localhost/d/red.gif");
    act(() => queue.answers.get("local:///d/red.gif")!(null));
    await flush();
    expect(v.picture("red.gif")).toBe("asset://localhost/d/red.gif");
    v.done();
  });

  it.each([
    ["local:///d/a.GIF", 1000, "asset://localhost/d/a.GIF"],
    ["local:///d/a.svg", 4 * 1024 * 1024, "asset://localhost/d/a.svg"],
    ["local:///d/a.webp", 4 * 1024 * 1024 + 1, null],
    ["local:///d/a.png", 10, null],
    ["ssh://web/d/a.gif", 10, null],
  ])("take %s of %d bytes as it is: %s", (path, size, shown) => {
    expect(picturedAsItIs({ path, name: path.split("/").pop()!, size, is_dir: false })).toBe(shown);
  });
});
