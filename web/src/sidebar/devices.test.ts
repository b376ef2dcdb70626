import { beforeEach, describe, expect, it } from "vitest";

import type { Notice } from "../failures";
import * as core from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import { NavigationController, type NavigationHost } from "../navigation/controller";
import type { AppState } from "../state/types";
import { FakeShell } from "../test/fakeShell";
import { pane, state, tab } from "../test/records";
import type { Volume } from "./data";
import { DEVICE_NOTICE_MS, deviceName, devices, type Devices } from "./devices";

const PHONE = "local:///run/user/1000/gvfs/mtp:host=Pixel";
const volume = (name: string, path: string, removable = false): Volume => ({
  name,
  path,
  device: "/dev/sdb1",
  file_system: "vfat",
  total: 0,
  free: 0,
  removable,
  kind: removable ? "usb" : "",
});
const VOLUMES = [volume("Pixel", PHONE), volume("STICK", "local:///media/u/STICK", true)];

let shell: FakeShell;
let shown: (Notice & { id: number; open: boolean })[];
let log: string[];
let flows: Devices;
const after = state(7, pane("left", 1, [tab("t1", 1)]), pane("right", 1, [tab("t2", 1)]));

// What the user sees: the open notices as "title [detail] (closes after ms) {button}".
const open = () =>
  shown
    .filter((n) => n.open)
    .map(
      (n) =>
        `${n.title}${n.detail ? ` [${String(n.detail)}]` : ""}${n.autoCloseMs ? ` (${n.autoCloseMs})` : ""}${n.action ? ` {${n.action.label}}` : ""}${n.loading ? " …" : ""}`,
    );

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

beforeEach(() => {
  shell = new FakeShell();
  shown = [];
  log = [];
  flows = devices({
    volumes: () => VOLUMES,
    unmount: (path, eject) => core.unmount({ path, eject }),
    reconnect: (path) => core.reconnectDevice({ path }),
    apply: (s: AppState) => log.push(`apply ${s.revision}`),
    reloadSidebar: () => log.push("sidebar"),
    notify: (n) => shown.push({ ...n, id: shown.length + 1, open: true }) && shown.length,
    dismiss: (id) => {
      const n = shown.find((x) => x.id === id);
      if (n) n.open = false;
    },
    reportError: (e) => log.push(`error ${normalise(e).message}`),
  });
});

describe("deviceName", () => {
  it.each([
    { why: "the volume itself", location: PHONE, want: "Pixel" },
    { why: "a folder inside it", location: `${PHONE}/DCIM/Camera`, want: "Pixel" },
    { why: "a name that only starts like it", location: `${PHONE}2/x`, want: null },
    { why: "no volume holds it", location: "local:///home/u", want: null },
  ])("$why", ({ location, want }) => {
    expect(deviceName(VOLUMES, location)).toBe(want);
  });
});

describe("a device that stops answering", () => {
  it("a navigation into it offers reconnecting; the button reconnects it under a loading notice", async () => {
    const host: NavigationHost = {
      app: () => after,
      setApp: () => undefined,
      replaceTab: () => undefined,
      replacePane: () => undefined,
      mergeActiveTab: () => undefined,
      reportError: (e) => log.push(`error ${normalise(e).message}`),
      selectWhenAvailable: () => undefined,
      landed: () => undefined,
      recordVisit: () => undefined,
      reloadSidebar: () => undefined,
      offerReconnect: (location) => flows.offerReconnect(location),
      clearRename: () => undefined,
    };
    shell.on("change_dir", () => Promise.reject({ kind: "not_responding", service: null, message: "timed out" }));
    let answer!: (s: AppState) => void;
    shell.on("reconnect_device", () => new Promise<AppState>((resolve) => (answer = resolve)));
    await new NavigationController(host).navigate("left", "t1", `${PHONE}/DCIM`);
    expect(open()).toEqual([
      "\u201cPixel\u201d isn\u2019t responding [Unlock it if it is a phone, then reconnect it.] {Reconnect}",
    ]);
    expect(log).toEqual([]);

    shown[0].action!.onClick();
    shown[0].open = false; // a click on the notice's button closes it
    await settle();
    expect(shell.calls.filter((c) => c.command === "reconnect_device").map((c) => c.args)).toEqual([{ path: `${PHONE}/DCIM` }]);
    expect(open()).toEqual(["Reconnecting \u201cPixel\u201d\u2026 …"]);

    answer(after);
    await settle();
    expect(open()).toEqual([`\u201cPixel\u201d is connected again (${DEVICE_NOTICE_MS})`]);
    expect(log).toEqual(["apply 7", "sidebar"]);
  });

  it("a reconnection that fails is reported, the loading notice closes and the sidebar reloads", async () => {
    shell.on("reconnect_device", () => Promise.reject({ kind: "other", service: null, message: "gio: no such mount" }));
    await flows.reconnect("local:///run/user/1000/gvfs/smb-share:server=nas,share=x");
    expect(open()).toEqual([]);
    expect(shown.map((n) => n.title)).toEqual(["Reconnecting The device\u2026"]);
    expect(log).toEqual(["error gio: no such mount", "sidebar"]);
  });
});

describe("unmounting", () => {
  it.each([
    { eject: false, label: "unmount" },
    { eject: true, label: "eject" },
  ])("$label: the command with its kind, the answer applied, a notice for 3 s", async ({ eject }) => {
    shell.on("unmount", () => after);
    await flows.unmount(VOLUMES[1], eject);
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([["unmount", { path: "local:///media/u/STICK", eject }]]);
    expect(open()).toEqual(["\u201cSTICK\u201d can be safely removed (3000)"]);
    expect(log).toEqual(["apply 7", "sidebar"]);
  });

  it("a failure is reported and nothing is applied", async () => {
    shell.on("unmount", () => Promise.reject({ kind: "other", service: null, message: "target is busy" }));
    await flows.unmount(VOLUMES[1], false);
    expect(open()).toEqual([]);
    expect(log).toEqual(["error target is busy", "sidebar"]);
  });
});
