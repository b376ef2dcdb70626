// @vitest-environment happy-dom
import { act, createElement, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeAll, describe, expect, it } from "vitest";

import { FileView, type FileViewProps } from "./FileView";
import { quickMatcher } from "../files/match";
import type { ShownEntry } from "../files/visible";
import type { Selection } from "../state/selection";
import { file } from "../test/records";

// The view as a pane holds it: the selection and the typed filter in the pane's state, the entries the
// files that pass the filter.
interface Held {
  selection: Selection;
  filter: string;
  files: ShownEntry[];
}

const SIZE = { width: 800, height: 600 };

function draw(names: string[]) {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  const held: { now: Held; set: ((h: Held) => void) | null } = {
    now: { selection: { selected: [], cursor: null }, filter: "", files: names.map((n) => file(`/d/${n}`)) },
    set: null,
  };
  function Pane() {
    const [state, setState] = useState(held.now);
    held.now = state;
    held.set = (h) => setState((held.now = h));
    const entries = useMemo(() => {
      const matches = quickMatcher(state.filter);
      return state.filter ? state.files.filter((f) => matches(f.name)) : state.files;
    }, [state.files, state.filter]);
    const props: FileViewProps = {
      id: "v",
      locationKey: "t1 local:///d",
      entries,
      mode: "list",
      zoom: 2,
      selected: state.selection.selected,
      cursor: state.selection.cursor,
      singleClick: false,
      columns: ["size"],
      columnWidths: undefined,
      sort: { sortKey: "name", sortDesc: false, foldersFirst: true },
      clipboard: null,
      label: "Files",
      actionOf: (e) => (e.ctrlKey && e.key === "a" ? "selectAll" : null),
      onSelect: (selection) => held.set!({ ...held.now, selection }),
      onOpen: () => undefined,
      onOpenSelection: () => undefined,
      onSort: () => undefined,
      onColumns: () => undefined,
      onColumnWidth: () => undefined,
      filter: state.filter,
      keyMode: "standard",
      onFilter: (filter) => held.set!({ ...held.now, filter }),
    };
    return createElement(FileView, props);
  }
  act(() => root.render(createElement(Pane)));
  const view = host.querySelector<HTMLElement>('[data-testid="file-view"]')!;
  const mouse = (type: string, x: number, y: number, buttons: number, target: EventTarget = view) =>
    act(() => {
      target.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, buttons, clientX: x, clientY: y }));
    });
  return {
    view,
    held,
    selected: () => held.now.selection.selected,
    key: (key: string, ctrlKey = false) =>
      act(() => {
        view.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey, bubbles: true }));
      }),
    mouse,
    done: () => act(() => root.unmount()),
  };
}

describe("the file view's selection", () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  beforeAll(() => {
    // The view measures itself: a layout-less document would give it no room for entries or a band.
    Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => SIZE.width });
    Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => SIZE.height });
  });
  afterEach(() => document.body.replaceChildren());

  it("Ctrl+A with no cursor selects every entry and puts the cursor on the first", () => {
    const v = draw(["alpha.txt", "beta.txt", "gamma.txt"]);
    v.key("a", true);
    expect(v.held.now.selection).toEqual({ selected: ["alpha.txt", "beta.txt", "gamma.txt"], cursor: "alpha.txt" });
    v.done();
  });

  // A band from empty space below the entries up over the last one, released where the view does not
  // hear it; then Ctrl+A, and moves of the mouse (with the button held for a drag elsewhere).
  it.each([
    { what: "a release that never arrived", release: "none", buttons: 0 },
    { what: "a release an element stopped on its way to the window", release: "stopped", buttons: 1 },
  ] as const)("a rubber band ends with $what and puts no old selection back", ({ release, buttons }) => {
    const v = draw(["alpha.txt", "beta.txt", "gamma.txt"]);
    const last = v.view.querySelector<HTMLElement>('[data-testid="entry"][data-name="gamma.txt"]')!;
    const top = parseFloat(last.style.top) + 2;
    v.mouse("mousedown", 400, 500, 1);
    v.mouse("mousemove", 10, top, 1, window);
    expect(v.selected()).toEqual(["gamma.txt"]);
    if (release === "stopped") {
      const editor = document.createElement("input");
      editor.addEventListener("mouseup", (e) => e.stopPropagation());
      document.body.append(editor);
      v.mouse("mouseup", 10, top, 0, editor);
    }
    v.key("a", true);
    expect(v.selected()).toEqual(["alpha.txt", "beta.txt", "gamma.txt"]);
    v.mouse("mousemove", 20, 300, buttons, window);
    v.mouse("mousemove", 10, top, buttons, window);
    expect(v.selected()).toEqual(["alpha.txt", "beta.txt", "gamma.txt"]);
    expect(v.view.querySelector(".view__band")).toBeNull();
    v.done();
  });
});
