// The update check: the release server's answer checked, version numbers compared, the request with
// its time-out, the state the update dialog shows and the wording of a release's age.

export const RELEASE_ENDPOINT = "https://releases.tovrel.dev/api/version";
const REQUEST_TIMEOUT_MS = 10_000;
export const AUTOMATIC_DELAY_MS = 5_000;

type Platform = "linux" | "linux-arm64" | "windows" | "macos" | "macos-arm64";
const PLATFORMS: readonly string[] = ["linux", "linux-arm64", "windows", "macos", "macos-arm64"];

export interface Release {
  version: string;
  publishedAt: string;
  platforms: Platform[];
}

export type CheckState = "checking" | "error" | "available" | "pending" | "current" | "ahead";

export const MESSAGES = {
  timeout: "The update check timed out. Please try again.",
  notFound: "No published release is available yet. Please try again later.",
  unavailable: "Release information is temporarily unavailable. Please try again.",
  invalid: "Invalid release information.",
  notJson: "Invalid release information. Please try again later.",
  network: "Could not reach the update service. Check your internet connection and try again.",
  badVersion: "Unrecognized version number.",
  noInstalled: "Could not read the installed version. Please try again.",
  noCompare: "Could not compare version numbers. Visit the download page to review the latest release.",
} as const;

// Major, minor and patch: decimal numbers without leading zeros, each a safe integer.
function parseVersion(text: string): [number, number, number] {
  const m = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$/.exec(text);
  const parts = m ? [Number(m[1]), Number(m[2]), Number(m[3])] : [];
  if (parts.length !== 3 || !parts.every(Number.isSafeInteger)) throw new Error(MESSAGES.badVersion);
  return parts as [number, number, number];
}

// The sign of the first difference of major, minor and patch.
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const x = parseVersion(a);
  const y = parseVersion(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// The release server's answer, or null when it is not of the expected shape.
export function readRelease(value: unknown): Release | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.version !== "string" || typeof v.publishedAt !== "string") return null;
  try {
    parseVersion(v.version);
  } catch {
    return null;
  }
  if (!Array.isArray(v.platforms) || v.platforms.length === 0) return null;
  if (!v.platforms.every((p) => typeof p === "string" && PLATFORMS.includes(p))) return null;
  return { version: v.version, publishedAt: v.publishedAt, platforms: v.platforms as Platform[] };
}

// The platform word of the page, from the browser's platform text.
function platformWord(browserPlatform: string): "linux" | "windows" | "macos" {
  if (/^(Mac|iPhone|iPad)/.test(browserPlatform)) return "macos";
  if (browserPlatform.startsWith("Win")) return "windows";
  return "linux";
}

// The platform sent to the server: the word, with "-arm64" on an aarch64 processor.
export function platformOf(browserPlatform: string, cpuArch: string): string {
  const word = platformWord(browserPlatform);
  return cpuArch === "aarch64" ? `${word}-arm64` : word;
}

function hasPackage(release: Release, word: string): boolean {
  const base = word.replace(/-arm64$/, "");
  return release.platforms.some((p) => p === base || p === `${base}-arm64`);
}

export interface FetchLike {
  (url: string, init: RequestInit): Promise<Response>;
}

// GETs the release information. The query (`v`, `p`, `i`) goes only with the automatic check.
export async function fetchRelease(
  signal: AbortSignal | null,
  query: { v: string; p: string; i: string } | null,
  fetcher: FetchLike = fetch,
): Promise<Release> {
  if (signal?.aborted) throw reasonOf(signal);
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(MESSAGES.timeout)), REQUEST_TIMEOUT_MS);
  const onAbort = () => controller.abort(signal?.reason);
  signal?.addEventListener("abort", onAbort);
  try {
    const url = query ? `${RELEASE_ENDPOINT}?${new URLSearchParams(query).toString()}` : RELEASE_ENDPOINT;
    let response: Response;
    try {
      response = await fetcher(url, {
        method: "GET",
        cache: "no-store",
        credentials: "omit",
        redirect: "error",
        headers: { Accept: "application/json" },
        signal: controller.signal,
      });
    } catch (error) {
      if (controller.signal.aborted) throw reasonOf(controller.signal);
      throw new Error(MESSAGES.network, { cause: error });
    }
    if (response.status === 404) throw new Error(MESSAGES.notFound);
    if (!response.ok) throw new Error(MESSAGES.unavailable);
    let body: unknown;
    try {
      body = JSON.parse(await response.text());
    } catch (error) {
      if (controller.signal.aborted) throw reasonOf(controller.signal);
      throw new Error(MESSAGES.notJson, { cause: error });
    }
    const release = readRelease(body);
    if (!release) throw new Error(MESSAGES.invalid);
    return release;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  }
}

function reasonOf(signal: AbortSignal): Error {
  const r: unknown = signal.reason;
  return r instanceof Error ? r : new Error(String(r ?? "Aborted"));
}

// The state of the dialog once both reads have ended.
export function checkState(
  installed: string | null,
  release: Release | null,
  failure: string | null,
  platform: string,
): { state: CheckState; error?: string } {
  if (installed === null) return { state: "error", error: MESSAGES.noInstalled };
  if (failure !== null || release === null)
    return { state: "error", error: (failure ?? MESSAGES.unavailable).replace(/^Error: /, "") };
  let order: number;
  try {
    order = compareVersions(release.version, installed);
  } catch {
    return { state: "error", error: MESSAGES.noCompare };
  }
  if (order > 0) return { state: hasPackage(release, platform) ? "available" : "pending" };
  return { state: order < 0 ? "ahead" : "current" };
}

// Whether the automatic check announces the release.
export function shouldAnnounce(release: Release, installed: string, platform: string, skipped: string): boolean {
  try {
    return compareVersions(release.version, installed) > 0 && hasPackage(release, platform) && release.version !== skipped;
  } catch {
    return false;
  }
}

const DAY_MS = 86_400_000;

// A release's age in words: "today", "13 days ago", "2 weeks ago", "yesterday"; null when the date is
// unreadable or in the future.
export function releaseAge(publishedAt: string, now: number = Date.now()): string | null {
  const at = Date.parse(publishedAt);
  if (Number.isNaN(at) || at > now) return null;
  const days = Math.floor((now - at) / DAY_MS);
  if (days === 0) return "today";
  const words = new Intl.RelativeTimeFormat("en", { numeric: "auto" });
  if (days < 14) return words.format(-days, "day");
  if (days < 60) return words.format(-Math.floor(days / 7), "week");
  if (days < 730) return words.format(-Math.floor(days / 30), "month");
  return words.format(-Math.floor(days / 365), "year");
}

// A random version-4 UUID from the secure random source.
export function newInstallId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const b = random(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

const PLATFORM_NAMES: Readonly<Record<string, string>> = { linux: "Linux", windows: "Windows", macos: "macOS" };

export function headline(state: CheckState, version: string | null, platform: string): { title: string; detail: string } {
  const v = version ?? "";
  switch (state) {
    case "checking":
      return { title: "Checking for updates…", detail: "Asking the release server for the latest release." };
    case "error":
      return { title: "Couldn’t check for updates", detail: "" };
    case "available":
      return {
        title: `Tovrel ${v} is available`,
        detail: "Download it from tovrel.org and install it over this version. Your settings and workspaces are kept.",
      };
    case "pending":
      return {
        title: `Tovrel ${v} is on its way`,
        detail: `Packages for ${PLATFORM_NAMES[platform.replace(/-arm64$/, "")] ?? "your system"} aren’t published yet. Check back soon.`,
      };
    case "current":
      return { title: "You’re up to date", detail: "This is the latest version of Tovrel." };
    case "ahead":
      return {
        title: "You’re ahead of the latest release",
        detail: "This build is newer than the version published on tovrel.org.",
      };
  }
}
