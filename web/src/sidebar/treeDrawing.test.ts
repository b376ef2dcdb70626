// @vitest-environment happy-dom
// The folder tree drawn again for a move to another folder draws the rows whose looks changed, not
// every row of the folders it shows.
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { TabState } from "../state/types";
import { file } from "../test/records";
import { DirCache } from "./dirCache";
import { FolderTree } from "./FolderTree";
import { TreeExpansion } from "./tree";

// Each row draws one icon: the icons drawn count the rows drawn.
const drawn = vi.hoisted(() => ({ icons: 0 }));
vi.mock("./icons", async (original) => {
  const real = await original<typeof import("./icons")>();
  return {
    ...real,
    KindIcon: (p: Parameters<typeof real.KindIcon>[0]) => {
      drawn.icons += 1;
      return real.KindIcon(p);
    },
  };
});

const dir = (parent: string, name: string) => file(`${parent}/${name}`, { is_dir: true, size: 0, child_count: 0 });

const data = "local:///data";
const crumbsOf = (path: string) =>
  ["local:///", data, path].map((p) => ({ path: p, name: p.slice(p.lastIndexOf("/") + 1) || "/" }));
const shown = (path: string): Pick<TabState, "current_path" | "crumbs" | "files"> => ({
  current_path: path,
  crumbs: crumbsOf(path),
  files: [],
});

describe("the folder tree drawn again", () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it("draws only the rows whose mark changed when the active folder moves to a sibling", async () => {
    const siblings = Array.from({ length: 150 }, (_, i) => dir(data, `d${String(i).padStart(3, "0")}`));
    const cache = new DirCache(async (path) => (path === data ? siblings : [dir("local://", "data")]));
    await cache.load("local:///");
    await cache.load(data);
    const expansion = new TreeExpansion();
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    const onOpen = () => undefined;
    const roots = [{ path: "local:///", name: "File System", kind: "root" }];
    const draw = (path: string) =>
      act(() =>
        root.render(
          createElement(FolderTree, { tab: shown(path), roots, servers: [], showHidden: false, expansion, cache, onOpen }),
        ),
      );
    const first = `${data}/d005`;
    draw(first);
    const rows = () => host.querySelectorAll('[data-testid="tree-node"]');
    expect(rows().length).toBe(152);
    expect(drawn.icons).toBeGreaterThanOrEqual(152);

    // The sidebar expands the new folder's crumbs as it takes the folder, before drawing it.
    const next = `${data}/d007`;
    drawn.icons = 0;
    act(
      () =>
        void expansion.follow(
          next,
          crumbsOf(next).map((c) => c.path),
        ),
    );
    draw(next);
    expect(host.querySelector('[aria-current="page"]')?.getAttribute("data-path")).toBe(next);
    expect(rows().length).toBe(152);
    // The row left and the row reached, and the row that holds the focus with them.
    expect(drawn.icons).toBeLessThanOrEqual(4);
    act(() => root.unmount());
  });
});
