// What the window does with the devices of the sidebar: unmounting or ejecting a volume, reconnecting a
// device that stopped answering, and the notice that offers it when a folder on one does not respond.
//
//   const devices = windowDevices(store);
//   devices.unmount(volume, eject)      `unmount`, the answer applied, "“x” can be safely removed"
//   devices.reconnect(location)         `reconnect_device` under "Reconnecting “x”…", then "… is connected again"
//   devices.offerReconnect(location)    "“x” isn’t responding" with a Reconnect button, until closed
import * as core from "../ipc/commands.gen";
import { dismissNotice, notify, reportError, type Notice } from "../failures";
import type { BackendStore } from "../listing/backend";
import type { AppState } from "../state/types";
import { isPrefix, readSidebarData, type Volume } from "./data";

export const DEVICE_NOTICE_MS = 3000;

interface DeviceHost {
  volumes(): readonly Volume[];
  unmount(path: string, eject: boolean): Promise<unknown>;
  reconnect(path: string): Promise<AppState>;
  apply(state: AppState): void;
  reloadSidebar(): void;
  notify(notice: Notice): number;
  dismiss(id: number): void;
  reportError(error: unknown): void;
}

export interface Devices {
  unmount(volume: Volume, eject: boolean): Promise<void>;
  reconnect(location: string): Promise<void>;
  offerReconnect(location: string): void;
}

// The name of the device that holds a location: its volume's, the longest that holds it.
export function deviceName(volumes: readonly Volume[], location: string): string | null {
  let best: Volume | null = null;
  for (const v of volumes) if (isPrefix(v.path, location) && (best === null || v.path.length > best.path.length)) best = v;
  return best && best.name !== "" ? best.name : null;
}

// "“name”", or "The device" when no volume holds the location.
const quoted = (name: string | null): string => (name === null ? "The device" : `\u201c${name}\u201d`);

const isState = (v: unknown): v is AppState => v !== null && typeof v === "object" && "left_pane" in v;

export function devices(host: DeviceHost): Devices {
  const note = (title: string, extra: Partial<Notice> = {}) =>
    host.notify({ color: "gray", title, body: null, autoCloseMs: DEVICE_NOTICE_MS, ...extra });

  const reconnect = async (location: string) => {
    const name = quoted(deviceName(host.volumes(), location));
    const busy = note(`Reconnecting ${name}\u2026`, { autoCloseMs: 0, loading: true });
    try {
      host.apply(await host.reconnect(location));
      note(`${name} is connected again`);
    } catch (error) {
      host.reportError(error);
    } finally {
      host.dismiss(busy);
      host.reloadSidebar();
    }
  };

  return {
    async unmount(volume, eject) {
      try {
        const state = await host.unmount(volume.path, eject);
        if (isState(state)) host.apply(state);
        note(`\u201c${volume.name}\u201d can be safely removed`);
      } catch (error) {
        host.reportError(error);
      } finally {
        host.reloadSidebar();
      }
    },
    reconnect,
    offerReconnect(location) {
      const name = quoted(deviceName(host.volumes(), location));
      host.notify({
        color: "yellow",
        title: `${name} isn\u2019t responding`,
        body: null,
        detail: "Unlock it if it is a phone, then reconnect it.",
        autoCloseMs: 0,
        action: { label: "Reconnect", onClick: () => void reconnect(location) },
      });
    },
  };
}

// The flows on the window's state and notices.
export function windowDevices(store: BackendStore): Devices {
  return devices({
    volumes: () => readSidebarData(store.getSnapshot().side).volumes,
    unmount: (path, eject) => core.unmount({ path, eject }),
    reconnect: (path) => core.reconnectDevice({ path }),
    apply: (state) => store.applySnapshot(state),
    reloadSidebar: () => void store.loadSidebar(),
    notify,
    dismiss: dismissNotice,
    reportError,
  });
}
