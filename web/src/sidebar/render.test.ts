import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import type { ServerEntry } from "../servers/connections";
import type { FileMeta, TabState } from "../state/types";
import { DirCache } from "./dirCache";
import { FolderTree } from "./FolderTree";
import { TreeExpansion } from "./tree";

const dir = (parent: string, name: string): FileMeta => ({
  name,
  path: `${parent}/${name}`,
  is_dir: true,
  is_symlink: false,
  hidden: false,
  size: 0,
  modified: null,
  mode: null,
  child_count: 0,
});

function tab(path: string, crumbs: string[]): TabState {
  return {
    id: "t",
    revision: 1,
    loading: false,
    needs_listing: false,
    current_path: path,
    unavailable: null,
    title: "",
    crumbs: crumbs.map((p) => ({ path: p, name: p.slice(p.lastIndexOf("/") + 1) || "/" })),
    capabilities: {
      write: true,
      rename: true,
      trash: true,
      restore_trash: true,
      replace: true,
      open_external: true,
      preview: true,
      terminal: true,
      shell: true,
      permissions: true,
    },
    files: [],
    back: [],
    forward: [],
  };
}

describe("the folder tree drawn", () => {
  it("expands a folder of 500 subfolders loaded by list_dirs and draws only the rows near the view", async () => {
    const big = "local:///data/big";
    const asked: string[] = [];
    const cache = new DirCache(async (path) => {
      asked.push(path);
      return path === big ? Array.from({ length: 500 }, (_, i) => dir(big, `d${i}`)) : [dir(path, "big")];
    });
    const expansion = new TreeExpansion();
    const shown = tab("local:///data", ["local:///", "local:///data"]);
    expansion.follow(shown.current_path, ["local:///", "local:///data"]);
    expansion.setExpanded(big, true);
    await cache.load(big);
    const html = renderToStaticMarkup(
      createElement(FolderTree, {
        tab: { ...shown, files: [dir("local:///data", "big")] },
        roots: [{ path: "local:///", name: "File System", kind: "root" }],
        servers: [],
        showHidden: false,
        expansion,
        cache,
        onOpen: () => undefined,
      }),
    );
    const rows = html.match(/data-testid="tree-node"/g) ?? [];
    expect(asked).toEqual([big]);
    expect(html).toContain(`data-path="${big}/d0"`);
    expect(rows.length).toBeGreaterThan(20);
    expect(rows.length).toBeLessThan(80);
    expect(html).toContain('class="tree-gap"');
    expect(html).toContain('data-path="local:///data" data-expanded="true"');
  });

  it("starts a server's tree at the server's root, with the server's icon, colours and title, not the local disk's", () => {
    const root = "ssh://web/";
    const shown = tab("ssh://web/srv/www", [root, "ssh://web/srv", "ssh://web/srv/www"]);
    const expansion = new TreeExpansion();
    expansion.follow(
      shown.current_path,
      shown.crumbs.map((c) => c.path),
    );
    const server = { target: "web", name: "web", kind: "ssh", color: "grape", status: "connected" } as ServerEntry;
    const html = renderToStaticMarkup(
      createElement(FolderTree, {
        tab: shown,
        // The local device's roots and the live server's, as the sidebar gives them.
        roots: [
          { path: "local:///", name: "File System", kind: "root" },
          { path: "ssh://web/home/u", name: "Home", kind: "home" },
          { path: root, name: "File System", kind: "root" },
        ],
        servers: [server],
        showHidden: false,
        expansion,
        cache: new DirCache(async () => []),
        onOpen: () => undefined,
      }),
    );
    const top = /<div role="treeitem"[^>]*>.*?<\/div>/.exec(html)?.[0] ?? "";
    expect(top).toContain(`data-path="${root}"`);
    expect(top).toContain("tabler-icon-terminal-2");
    expect(top).not.toContain("tabler-icon-device-floppy");
    expect(top).toContain("background:var(--mantine-color-grape-filled)");
    expect(top).toContain('title="File System on web');
    expect(html).toContain('aria-label="Folders on web"');
  });
});
