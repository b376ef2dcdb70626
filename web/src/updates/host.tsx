// The update check in the window: the automatic check a few seconds after start (while `checkUpdates`
// is on) with its notice, and the update dialog, a chunk of its own opened by showUpdates().
import { lazy, Suspense, useEffect } from "react";

import { dismissNotice, notify } from "../failures";
import { cpuArch, openDownloadPage, openedByTovrel } from "../ipc/commands.gen";
import { shell } from "../ipc/invoke";
import { dialogSlot } from "../menus/slot";
import { usePrefs } from "../prefs/PrefsProvider";
import { AUTOMATIC_DELAY_MS, fetchRelease, newInstallId, platformOf, releaseAge, shouldAnnounce, type Release } from "./check";
import { UpdateMark } from "./UpdateMark";

const slot = dialogSlot<{ closed?(): void }>();
const load = () => import("./UpdatesDialog");
const UpdatesDialog = lazy(load);

// Fetches the dialog's code ahead of its first use; failures surface when it is shown.
export function preloadUpdates(): void {
  void load().catch(() => undefined);
}

// The notice "update-available" while it is shown.
let noticeId: number | null = null;

function closeUpdateNotice(): void {
  if (noticeId !== null) dismissNotice(noticeId);
  noticeId = null;
}

export function showUpdates(closed?: () => void): void {
  closeUpdateNotice();
  slot.show({ closed });
}

// The installed version, as the window shell names it.
export async function installedVersion(): Promise<string> {
  const info = await shell<{ version?: unknown }>("app_info");
  if (typeof info?.version !== "string") throw new Error("no version");
  return info.version;
}

const BROWSER_FAILED_TITLE = "Couldn’t open your browser";
const browserFailedText = (version: string | null) =>
  `Visit tovrel.org/download to download ${version ? `Tovrel ${version}` : "the latest version"}.`;

export function openDownloads(version: string | null): void {
  openDownloadPage().catch(() =>
    notify({ color: "red", title: BROWSER_FAILED_TITLE, body: null, detail: browserFailedText(version), autoCloseMs: 10_000 }),
  );
}

// Shows the notice "update-available" for a release newer than the installed version.
export function announce(release: Release, installed: string, skip: (version: string) => void): void {
  closeUpdateNotice();
  const age = releaseAge(release.publishedAt);
  noticeId = notify({
    color: "gray",
    title: `Tovrel ${release.version} is available`,
    body: null,
    detail: (
      <>
        {installed}{" "}
        <span role="img" aria-label="to">
          →
        </span>{" "}
        {release.version}
        {age ? ` · released ${age}` : ""}
      </>
    ),
    autoCloseMs: 0,
    picture: <UpdateMark state="available" size="small" />,
    action: { label: "Download", onClick: () => openDownloads(release.version) },
    secondAction: { label: "Details", onClick: () => showUpdates() },
    thirdAction: {
      label: "Skip This Version",
      onClick: () => {
        skip(release.version);
        notify({
          color: "gray",
          title: `You won’t be notified about Tovrel ${release.version} again. Check for Updates in the main menu at any time.`,
          body: null,
          autoCloseMs: 5000,
        });
      },
    },
  });
}

// Runs the automatic check once per start, and again each time `checkUpdates` is turned back on;
// turning it off cancels a pending check. Every failure is silent.
function useAutomaticCheck() {
  const { prefs, store } = usePrefs();
  const on = prefs.checkUpdates;
  useEffect(() => {
    if (!on) return;
    const controller = new AbortController();
    const timer = setTimeout(() => {
      void (async () => {
        if ((await openedByTovrel()) === true) return;
        let id = store.getSnapshot().prefs.installId;
        if (!id) {
          id = newInstallId();
          store.setPrefs({ installId: id });
        }
        const [installed, arch] = await Promise.all([installedVersion(), cpuArch().catch(() => "")]);
        const platform = platformOf(navigator.platform, typeof arch === "string" ? arch : "");
        const release = await fetchRelease(controller.signal, { v: installed, p: platform, i: id });
        if (controller.signal.aborted) return;
        if (shouldAnnounce(release, installed, platform, store.getSnapshot().prefs.skippedUpdate))
          announce(release, installed, (version) => store.setPrefs({ skippedUpdate: version }));
      })().catch(() => undefined);
    }, AUTOMATIC_DELAY_MS);
    return () => {
      clearTimeout(timer);
      controller.abort(new Error("cancelled"));
    };
  }, [on, store]);
}

export function UpdatesHost() {
  useAutomaticCheck();
  const request = slot.useCurrent();
  if (!request) return null;
  return (
    <Suspense fallback={null}>
      <UpdatesDialog key={request.id} onClose={() => slot.close()} />
    </Suspense>
  );
}
