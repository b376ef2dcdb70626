// Server folders the window showed join the recent server folders of the `servers` preference.
import type { PrefsStore } from "../prefs";
import { readServersPreference, recordRecent } from "./targets";

// Records a server folder; one reached by a navigation only once the configuration folder is known.
export function recordVisit(prefs: PrefsStore, location: string, fromNavigation: boolean): void {
  if (fromNavigation && prefs.getSnapshot().configDirectory === null) return;
  const stored = prefs.getSnapshot().prefs.servers;
  const current = readServersPreference(stored);
  const recent = recordRecent(current.recent, location);
  if (recent !== current.recent) prefs.setPrefs({ servers: { ...stored, recent: [...recent] } });
}
