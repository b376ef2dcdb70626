// @vitest-environment happy-dom
// The rows of the results list as a reader sees them: the excerpt of a long matching line, where a hit's
// folder lies, the labels and tooltips, the counts worded, the icons' sizes and the folder rows' keys.
import { createElement, type ReactElement } from "react";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { formatModified, formatSize } from "../format/format";
import { arrange, highlightPattern, type Hit, type Layout, type Row, type Target } from "./model";
import { resultRow, type RowContext } from "./ResultRow";
import { hitLabel, hitTitle, lineExcerpt, mixedSources, placeOf } from "./rowText";

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
afterEach(() => document.body.replaceChildren());

const ROOT = "local:///home/u/docs";
const SERVER = "ssh://box/srv/docs";

function hit(parent: string, name: string, lines: [number, string][] = [], more = 0): Hit {
  const path = `${parent}/${name}`;
  return {
    file: { name, path, is_dir: false, is_symlink: false, size: 2048, modified: Date.UTC(2024, 2, 4), tags: [] } as never,
    parent,
    reference: path,
    lines: lines.map(([line, text]) => ({ line, text })),
    more,
    score: 0,
  };
}

// The rows of some hits in a layout, drawn into the page.
function draw(hits: Hit[], layout: Layout, target: Target, extra: Partial<RowContext> = {}) {
  const rows: Row[] = arrange(hits, layout, target, ROOT, new Set());
  const offsets = [0, ...rows.map((_, i) => (i + 1) * 30)];
  const c: RowContext = {
    offsets,
    layout,
    target,
    nameRe: null,
    lineRe: highlightPattern({ mode: "contains", case_sensitive: false }, "needle", true),
    selected: new Set(),
    cursorRow: undefined,
    root: ROOT,
    saved: [],
    mixed: mixedSources(hits),
    toggle: () => undefined,
    hitEvents: () => ({}) as never,
    ...extra,
  };
  const host = document.createElement("div");
  host.innerHTML = renderToStaticMarkup(createElement("div", null, ...rows.map((r, i) => resultRow(r, i, c) as ReactElement)));
  document.body.append(host);
  return host;
}

describe("the words of a result row", () => {
  const long = `${"x".repeat(100)}needle and the rest`;
  it.each([
    ["a match after character 40 is shown from 30 characters before it", long, `…${long.slice(70)}`],
    ["a match at character 40 keeps the line's beginning", `${"y".repeat(40)}needle`, `${"y".repeat(40)}needle`],
    ["a match at character 41 cuts it", `${"y".repeat(41)}needle`, `…${"y".repeat(30)}needle`],
    ["the line is trimmed before it is measured", `      ${"z".repeat(38)}needle  `, `${"z".repeat(38)}needle`],
  ])("%s", (_, text, shown) => {
    expect(lineExcerpt(text, highlightPattern({ mode: "contains", case_sensitive: false }, "needle", true))).toBe(shown);
  });

  it.each([
    ["the root itself", ROOT, ROOT, "This folder"],
    ["a folder below the root", `${ROOT}/a/b`, ROOT, "a › b"],
    ["a folder on a server", `${SERVER}/a`, SERVER, "box › a"],
    ["the root on a server", SERVER, SERVER, "box › This folder"],
    ["a folder outside the root", "local:///etc", ROOT, "This computer › /etc"],
  ])("where %s lies", (_, folder, root, place) => {
    expect(placeOf(folder, root)).toBe(place);
  });

  it("names a hit by its folder as it is when the hits are all on this computer, else by the long form", () => {
    const local = hit(`${ROOT}/a`, "x.txt");
    expect(hitLabel(local, false)).toBe(`x.txt, ${ROOT}/a`);
    expect(hitLabel(local, true)).toBe("x.txt, This computer › /home/u/docs/a");
    expect(hitLabel(hit(SERVER, "y.txt"), false)).toBe("y.txt, box › /srv/docs");
    expect(mixedSources([local, hit(SERVER, "y.txt")])).toBe(true);
    expect(mixedSources([local, hit(ROOT, "z.txt")])).toBe(false);
  });

  it.each([
    [
      "two lines",
      [
        [3, "a needle"],
        [9, "needle again"],
      ] as [number, string][],
      0,
      "+1 more matching line",
    ],
    ["one line and more not sent", [[3, "a needle"]] as [number, string][], 4, "+4 more matching lines"],
  ])("the tooltip of a hit with %s", (_, lines, more, last) => {
    expect(hitTitle(hit(`${ROOT}/a`, "x.txt", lines, more)).split("\n")).toEqual([
      "x.txt",
      "This computer › /home/u/docs/a",
      "/home/u/docs/a",
      "3: a needle",
      last,
    ]);
  });
});

describe("the rows drawn", () => {
  it.each([
    ["flat", "names", "28"],
    ["grouped", "names", "20"],
    ["grouped", "contents", "28"],
    ["tree", "names", "18"],
  ] as const)("a hit in the %s layout of a %s search has an icon of %s pixels", (layout, target, size) => {
    const host = draw([hit(`${ROOT}/a`, "notes.txt", target === "contents" ? [[1, "needle"]] : [])], layout, target);
    // The entry's icon: the first box of the row with a size of its own.
    const icon = host.querySelector<HTMLElement>('[data-testid="search-hit"] [style*="width"]')!;
    expect(parseInt(icon.style.width, 10)).toBe(Number(size));
  });

  it("words the further lines of a grouped content hit, one in the singular, with its count and source", () => {
    const host = draw([hit(`${SERVER}/a`, "x.txt", [[3, "the needle"]], 1)], "grouped", "contents", { root: SERVER });
    expect(host.querySelector(".search-line--more")?.textContent).toBe("1 more matching line");
    const row = host.querySelector<HTMLElement>('[data-testid="search-hit"]')!;
    expect(row.querySelector(".search-row__twisty")?.getAttribute("aria-label")).toBe("Hide matching lines");
    expect(row.querySelector('[data-testid="search-count"]')?.getAttribute("title")).toBe("2 matching lines");
    expect(row.querySelector('[data-testid="search-source"]')?.textContent).toBe("box");
    expect(row.querySelector('[data-testid="search-source"]')?.getAttribute("title")).toBe("box › /srv/docs/a");
    expect(row.querySelector(".search-row__second")?.textContent).toBe("3: the needle +1");
    expect(row.querySelector(".search-row__meta")?.textContent).toBe(formatSize(2048) + formatModified(Date.UTC(2024, 2, 4)));
  });

  it("shows where a hit without lines lies, relative to the root", () => {
    const host = draw([hit(`${ROOT}/a/b`, "x.txt")], "flat", "names");
    expect(host.querySelector(".search-row__second")?.textContent).toBe("a › b");
    expect(host.querySelector('[data-testid="search-source"]')).toBeNull();
  });

  it("labels a folder group as a button with its place and results, and toggles it by its keys", () => {
    const toggle = vi.fn();
    const host = document.createElement("div");
    document.body.append(host);
    const hits = [hit(`${ROOT}/a`, "x.txt"), hit(`${ROOT}/a`, "y.txt")];
    const rows = arrange(hits, "grouped", "names", ROOT, new Set());
    const c = {
      offsets: rows.map((_, i) => i * 30).concat(rows.length * 30),
      layout: "grouped",
      target: "names",
      nameRe: null,
      lineRe: null,
      selected: new Set(),
      cursorRow: undefined,
      root: ROOT,
      saved: [],
      mixed: false,
      toggle,
      hitEvents: () => ({}),
      folderMenu: vi.fn(),
    } as unknown as RowContext;
    const root = createRoot(host);
    act(() => root.render(createElement("div", null, resultRow(rows[0], 0, c))));
    const folder = host.querySelector<HTMLElement>('[data-testid="search-folder-row"]')!;
    expect(folder.getAttribute("role")).toBe("button");
    expect(folder.getAttribute("aria-label")).toBe("a, 2 results");
    expect(folder.getAttribute("title")).toBe("This computer › /home/u/docs/a\n/home/u/docs/a");
    const key = (k: string) => act(() => void folder.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
    // Open: Right does nothing, Left closes; Enter and Space toggle.
    for (const k of ["ArrowRight", "ArrowLeft", "Enter", " "]) key(k);
    expect(toggle.mock.calls).toEqual([[ROOT + "/a"], [ROOT + "/a"], [ROOT + "/a"]]);
    act(() => void folder.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 6 })));
    expect(c.folderMenu).toHaveBeenCalledWith(`${ROOT}/a`, expect.anything());
    const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    folder.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    act(() => root.unmount());
  });
});
