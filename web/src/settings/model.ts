// What the Preferences dialog works out from the catalogue and the preferences: which rows differ from
// their defaults, what "Restore All" changes and how to undo it, and what a search shows.
import { catalogueKeys, matchPages, matchSettings, SETTINGS_CATALOGUE, SETTINGS_PAGES } from "../prefs/catalogue";
import type { Setting, SettingSection, SettingsPage } from "../prefs/catalogue";
import { DEFAULT_PREFS, type PrefKey, type Prefs } from "../prefs/defaults";

// The name of the sidebar's bookmarks section on this system.
const BOOKMARKS_TITLE = "Bookmarks";
export const RESTORED_NOTICE_MS = 8000;

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export function differsFromDefault(prefs: Prefs, key: PrefKey): boolean {
  return !same(prefs[key], DEFAULT_PREFS[key]);
}

// The change a setting's control makes: its key's new value and the keys set along with it.
export function settingPatch(setting: Setting, value: unknown): Partial<Prefs> {
  return { ...(setting.alsoSet ?? {}), [setting.key]: value } as Partial<Prefs>;
}

export function restoreDefaultPatch(setting: Setting): Partial<Prefs> {
  return settingPatch(setting, structuredClone(DEFAULT_PREFS[setting.key]));
}

// The tooltip of a row's restore button.
export function restoreTooltip(setting: Setting): string {
  return setting.defaultText ? `Restore default: ${setting.defaultText}` : "Restore default";
}

// The keys "Restore All" looks at that differ from their defaults, in catalogue order.
export function differingKeys(prefs: Prefs): PrefKey[] {
  return catalogueKeys().filter((k) => differsFromDefault(prefs, k));
}

export function restoreSummary(count: number): string {
  if (count === 0) return "Preferences use the defaults.";
  const head = count === 1 ? "1 preference differs" : `${count} preferences differ`;
  return `${head} from the defaults. Theme and shortcuts stay.`;
}

export const RESTORED_TITLE = "Preferences restored";
export const RESTORED_BODY = `Theme, shortcuts and ${BOOKMARKS_TITLE} are unchanged.`;

// "Restore All": every differing key back to its default, with the keys its setting sets along with
// it (restoring the item size also forgets each pane's own size); `undo` puts back what it changed.
export function restoreAll(prefs: Prefs): { patch: Partial<Prefs>; undo: Partial<Prefs> } | null {
  const differing = new Set(differingKeys(prefs));
  if (differing.size === 0) return null;
  const patch: Record<string, unknown> = {};
  for (const key of differing) patch[key] = structuredClone(DEFAULT_PREFS[key]);
  for (const section of SETTINGS_CATALOGUE)
    for (const s of section.settings) {
      if (!differing.has(s.key)) continue;
      for (const [k, v] of Object.entries(s.alsoSet ?? {})) patch[k] = structuredClone(v);
    }
  const undo: Record<string, unknown> = {};
  for (const key of Object.keys(patch)) undo[key] = structuredClone(prefs[key as PrefKey]);
  return { patch: patch as Partial<Prefs>, undo: undo as Partial<Prefs> };
}

interface SearchResult {
  pages: SettingsPage[];
  sections: SettingSection[];
}

// What the dialog shows for a search text: the matching pages and the matching settings in their
// sections (null when the field is empty).
export function searchSettings(text: string): SearchResult | null {
  if (text.trim() === "") return null;
  return { pages: matchPages(SETTINGS_PAGES, text), sections: matchSettings(SETTINGS_CATALOGUE, text) };
}

export function noMatchText(text: string): string {
  return `No settings match “${text}”.`;
}

// The tooltip of the badge beside a setting that the active workspace sets for itself.
export function workspaceBadgeTooltip(name: string): string {
  return `Set by the “${name}” workspace. Changes here apply to that workspace only.`;
}

// The page a dialog opens on: the asked one when it exists, else the first.
export function pageOrFirst(id: string | undefined): string {
  return SETTINGS_PAGES.some((p) => p.id === id) ? (id as string) : SETTINGS_PAGES[0].id;
}
