import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { IpcError } from "../ipc/failure";
import type { Crumb } from "../state/types";
import { fitFoldStep, foldSteps, layoutCrumbs, placesFor, shownCrumbs, splitName, startOf, type Places } from "./crumbs";
import { COMPLETE_DELAY_MS, LocationEntryModel, movesTab, visibleOptions, type Completion } from "./entry";
import { locationButtonView, pathBarTitle, withShortcut } from "./location";

const crumb = (path: string, name = path.split("/").filter(Boolean).pop() ?? "/"): Crumb => ({ name, path });
const local = (...parts: string[]) => {
  const out: Crumb[] = [crumb("local:///", "/")];
  let p = "local://";
  for (const part of parts) {
    p += `/${part}`;
    out.push(crumb(p, part));
  }
  return out;
};

const SIDE = {
  places: [{ kind: "home", name: "u", path: "local:///home/u" }],
  volumes: [{ path: "local:///media/usb", kind: "removable", name: "USB" }],
  devices: [
    {
      kind: "local",
      id: "local",
      connected: true,
      roots: [
        { kind: "volume", name: "USB stick", path: "local:///media/usb" },
        { kind: "volume", name: "Other", path: "local:///mnt/data" },
        { kind: "home", name: "Home", path: "local:///home/u" },
      ],
    },
    { kind: "ssh", id: "box", connected: true, roots: [{ kind: "home", name: "Home", path: "ssh://box/home/a" }] },
    { kind: "ssh", id: "down", connected: false, roots: [{ kind: "home", name: "Home", path: "ssh://down/home/a" }] },
  ],
};

describe("places and the start crumb", () => {
  it("reads home and drives from the sidebar data", () => {
    expect(placesFor(SIDE, "local:///tmp")).toEqual({
      home: "local:///home/u",
      trash: null,
      drives: [
        { path: "local:///media/usb", name: "USB stick", kind: "removable" },
        { path: "local:///mnt/data", name: "Other", kind: "fixed" },
      ],
    });
    expect(placesFor(SIDE, "ssh://box/etc").home).toBe("ssh://box/home/a");
    expect(placesFor(SIDE, "ssh://down/etc").home).toBeNull();
    expect(placesFor(null, "local:///")).toEqual({ home: null, trash: null, drives: [] });
  });

  const places = placesFor(SIDE, "local:///");
  it.each([
    ["home", local("home", "u", "src"), 2, null],
    ["drive", local("media", "usb", "photos"), 2, "USB stick"],
    ["neither", local("usr", "lib"), 0, null],
  ])("%s", (_name, crumbs, index, drive) => {
    const s = startOf(crumbs, places);
    expect(s.index).toBe(index);
    expect(s.drive?.name ?? null).toBe(drive);
  });

  it("compares drive-letter roots without case", () => {
    const p: Places = { home: null, drives: [{ path: "local://C:/", name: "System", kind: "system" }] };
    expect(startOf([crumb("local://c:/", "c:"), crumb("local://c:/x", "x")], p)).toEqual({ index: 0, drive: p.drives[0] });
  });
});

describe("shown crumbs", () => {
  const places = placesFor(SIDE, "local:///");
  it("labels and icons", () => {
    const shown = shownCrumbs(local("home", "u", "src"), [crumb("local:///home/u/src/app", "app")], places);
    expect(shown.map((c) => [c.label, c.icon, c.current, c.ghost])).toEqual([
      ["Home", "home", false, false],
      ["src", "folder", true, false],
      ["app", null, false, true],
    ]);
    const drive = shownCrumbs(local("media", "usb"), [], places);
    expect(drive.map((c) => [c.label, c.icon, c.drive])).toEqual([["USB stick", "removable", true]]);
    const root = shownCrumbs(local("usr"), [], places);
    expect(root.map((c) => [c.label, c.icon])).toEqual([
      ["File System", "device"],
      ["usr", "folder"],
    ]);
    const server = shownCrumbs([crumb("ssh://box/", "box"), crumb("ssh://box/etc", "etc")], [], { home: null, drives: [] });
    expect(server.map((c) => [c.label, c.title])).toEqual([
      ["/", "File System"],
      ["etc", null],
    ]);
    const net = shownCrumbs([crumb("network:///", "Network")], [], { home: null, drives: [] });
    expect(net[0].icon).toBe("network");
  });

  it("the trash is a folder of its own, under the name the sidebar gives it", () => {
    const trashPath = "local:///home/u/.local/share/Trash/files";
    const side = { ...SIDE, places: [...SIDE.places, { kind: "trash", name: "Trash", path: trashPath }] };
    const inside = local("home", "u", ".local", "share", "Trash", "files", "old");
    expect(shownCrumbs(inside.slice(0, -1), [], placesFor(side, trashPath)).map((c) => [c.label, c.icon, c.current])).toEqual([
      ["Trash", "trash", true],
    ]);
    expect(shownCrumbs(inside, [], placesFor(side, trashPath)).map((c) => [c.label, c.icon])).toEqual([
      ["Trash", "trash"],
      ["old", "folder"],
    ]);
    const renamed = placesFor(side, trashPath, { names: { [trashPath]: "Bin" } });
    expect(shownCrumbs(inside.slice(0, -1), [], renamed).map((c) => c.label)).toEqual(["Bin"]);
    // A server has no local trash.
    expect(placesFor(side, "ssh://box/etc").trash).toBeNull();
  });

  it("cuts long names before their last 8 characters", () => {
    expect(splitName("quarterly-financial-report-2024-final")).toEqual({
      head: "quarterly-financial-report-20",
      tail: "24-final",
    });
    expect(splitName("exactly-twenty-four-char")).toBeNull();
  });
});

describe("folding", () => {
  const names = ["Home", "src", "app", "lib", "deep"];
  const draw = (real: number, ghosts: string[], step: number) => {
    const all = [...names.slice(0, real), ...ghosts];
    const l = layoutCrumbs(real, ghosts.length, step);
    const text = l.items
      .map((i) => (i.kind === "crumb" ? all[i.index] : `[${i.indices.map((j) => all[j]).join(",")}]`))
      .join(" ");
    return l.squeeze ? `${text} (squeezed)` : text;
  };

  it("Home/src/app/lib/deep folds src, app, squeezes, then folds lib", () => {
    expect(foldSteps(5, 0)).toBe(4);
    expect([0, 1, 2, 3, 4, 9].map((s) => draw(5, [], s))).toEqual([
      "Home src app lib deep",
      "Home [src] app lib deep",
      "Home [src,app] lib deep",
      "Home [src,app] lib deep (squeezed)",
      "Home [src,app,lib] deep (squeezed)",
      "Home [src,app,lib] deep (squeezed)",
    ]);
  });

  it("ghosts go first, from the end", () => {
    expect(foldSteps(2, 2)).toBe(3);
    expect([0, 1, 2, 3].map((s) => draw(2, ["b", "c"], s))).toEqual([
      "Home src b c",
      "Home src b",
      "Home src",
      "Home src (squeezed)",
    ]);
  });

  it.each([
    [1, 0, 1],
    [2, 0, 1],
    [3, 0, 2],
    [3, 1, 3],
  ])("%d crumbs and %d ghosts take %d steps", (real, ghosts, steps) => {
    expect(foldSteps(real, ghosts)).toBe(steps);
  });

  it("with three crumbs the last step leaves first, folded parent and current", () => {
    expect(draw(3, [], 2)).toBe("Home [src] app (squeezed)");
  });

  // Widths of Home, src, app, lib, deep (each with its separator) and of the ghosts b and c; the folded
  // button takes 30.
  it.each([
    ["folding src saves 10", 5, 0, 10, 1],
    ["folding src and app saves 10 + 90", 5, 0, 70, 2],
    ["more than folding saves: the squeeze", 5, 0, 150, 3],
    ["the last ghost alone", 5, 2, 25, 1],
    ["both ghosts", 5, 2, 40, 2],
    ["both ghosts and src", 5, 2, 50, 3],
    ["nothing to fold with two crumbs: the squeeze", 2, 0, 50, 1],
  ])("the step that fits at once: %s", (_what, real, ghosts, overflow, step) => {
    const widths = [70, 40, 90, 50, 120].slice(0, real).concat([20, 25].slice(0, ghosts));
    expect(fitFoldStep(real, ghosts, widths, 30, overflow)).toBe(step);
  });
});

describe("location entry", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const make = (complete: (q: string) => Promise<Completion[]>, resolve: (t: string) => Promise<string> = async (t) => t) => {
    const model = new LocationEntryModel("/home/u", { complete, resolve, changed: () => undefined });
    return model;
  };

  it("completes 120 ms after the last keystroke, and Tab takes the first option", async () => {
    const asked: string[] = [];
    const model = make(async (q) => {
      asked.push(q);
      return q === "/us" ? [{ path: "local:///usr", value: "/usr/" }] : [{ path: "local:///usr/lib", value: "/usr/lib/" }];
    });
    model.setText("/u");
    model.setText("/us");
    await vi.advanceTimersByTimeAsync(COMPLETE_DELAY_MS - 1);
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toEqual(["/us"]);
    expect(visibleOptions(model.state)).toEqual([{ path: "local:///usr", value: "/usr/" }]);
    expect(model.completeWithTab()).toBe(true);
    expect(model.state.text).toBe("/usr/");
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toEqual(["/us", "/usr/"]);
    expect(model.chosen(0)).toBe("local:///usr/lib");
  });

  it("blank text asks nothing; a failure means no options; answers for older text are dropped", async () => {
    let release: (v: Completion[]) => void = () => undefined;
    const calls: string[] = [];
    const model = make((q) => {
      calls.push(q);
      if (q === "/a") return new Promise((r) => (release = r));
      return Promise.reject(new Error("no"));
    });
    model.setText("  ");
    await vi.advanceTimersByTimeAsync(500);
    expect(calls).toEqual([]);
    model.setText("/a");
    await vi.advanceTimersByTimeAsync(COMPLETE_DELAY_MS);
    expect(model.busy).toBe(true);
    model.setText("/ab");
    release([{ path: "local:///a", value: "/a/" }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(visibleOptions(model.state)).toEqual([]);
    await vi.advanceTimersByTimeAsync(COMPLETE_DELAY_MS);
    expect(visibleOptions(model.state)).toEqual([]);
    expect(model.completeWithTab()).toBe(false);
    expect(model.busy).toBe(false);
  });

  it("arrows move the highlight, wrapping, and new options reset it", async () => {
    const model = make(async () => [
      { path: "a", value: "a/" },
      { path: "b", value: "b/" },
    ]);
    model.setText("x");
    await vi.advanceTimersByTimeAsync(COMPLETE_DELAY_MS);
    model.move(-1);
    expect(model.state.highlighted).toBe(1);
    model.move(1);
    expect(model.state.highlighted).toBe(0);
    expect(model.completeWithTab()).toBe(true);
    expect(model.state.text).toBe("a/");
    await vi.advanceTimersByTimeAsync(0);
    expect(model.state.highlighted).toBe(-1);
  });

  it("submit resolves, shows a refusal as the error, and ignores stale answers", async () => {
    const refusal = new IpcError({ kind: "not_found", service: null, message: "No such folder" } as never);
    const model = make(
      async () => [],
      async (t) => {
        if (t === "/nope") throw refusal;
        return `local://${t}`;
      },
    );
    expect(await model.submit()).toBe("local:///home/u");
    model.setText("/nope");
    expect(await model.submit()).toBeNull();
    expect(model.state.error).toBe("No such folder");
    model.setText("/tmp");
    expect(model.state.error).toBeNull();
    const pending = model.submit();
    model.dispose();
    expect(await pending).toBeNull();
    model.setText("   ");
    expect(await model.submit()).toBeNull();
  });

  it.each([
    ["local:///home/u", "local:///home/u", false],
    ["/home/u", "local:///home/u", false],
    ["local:///tmp", "local:///home/u", true],
    ["ssh://box/", "ssh://box/", false],
  ])("opening %s from %s moves: %s", (location, tabLocation, moves) => {
    expect(movesTab(location, tabLocation)).toBe(moves);
  });
});

describe("location button and titles", () => {
  const server = {
    target: "box",
    kind: "ssh" as const,
    name: "box",
    color: "blue",
    connected: false,
    status: "not_connected" as const,
  };
  it.each([
    ["local:///tmp", null, false, "This computer", null, "Location: This computer", "computer"],
    ["local:///tmp", null, true, "This computer", null, "Location: This computer", "spinner"],
    ["network:///", null, false, "Network", null, "Location: Network", "network"],
    ["ssh://box/", server, true, "box", "Connecting…", "Location: box, Connecting…", "tile"],
    ["ssh://box/", server, false, "box", "Not connected", "Location: box, Not connected", "tile"],
    [
      "ssh://box/",
      { ...server, connected: true, status: "connected" as const },
      true,
      "box",
      "Connected",
      "Location: box, Connected",
      "tile",
    ],
  ] as const)("%s", (location, s, connecting, label, status, aria, icon) => {
    const v = locationButtonView(location, s, connecting);
    expect([v.label, v.status, v.ariaLabel, v.icon]).toEqual([label, status, aria, icon]);
  });

  it("titles a server with its description and status", () => {
    expect(locationButtonView("ssh://box/", server, true).title).toBe("box\nbox · SSH / SFTP\nConnecting…");
  });

  it("shortcut texts", () => {
    expect(withShortcut("Back", "Alt+← / Backspace")).toBe("Back (Alt+←)");
    expect(withShortcut("Back", "")).toBe("Back");
    expect(pathBarTitle("Ctrl+L")).toBe("Click empty space or use Ctrl+L to type a location");
    expect(pathBarTitle("")).toBe("Click empty space or use the location field to type a location");
  });
});
