import { describe, expect, it } from "vitest";

import {
  checkState,
  compareVersions,
  fetchRelease,
  MESSAGES,
  newInstallId,
  platformOf,
  readRelease,
  releaseAge,
  RELEASE_ENDPOINT,
  shouldAnnounce,
  type FetchLike,
  type Release,
} from "./check";

const release = (version: string, platforms: string[] = ["linux", "windows"]): Release =>
  readRelease({ version, publishedAt: "2026-12-01T00:00:00Z", platforms })!;

describe("version numbers", () => {
  it.each([
    ["1.2.10", "1.2.9", 1],
    ["1.2.9", "1.2.10", -1],
    ["0.9.6", "0.9.6", 0],
    ["2.0.0", "1.99.99", 1],
  ])("%s against %s is %i", (a, b, sign) => {
    expect(compareVersions(a, b)).toBe(sign);
  });

  it.each(["01.2.3", "1.2", "1.2.3.4", "1.2.x", " 1.2.3", "1.2.99999999999999999"])("refuses %j", (text) => {
    expect(() => compareVersions(text, "1.0.0")).toThrow(MESSAGES.badVersion);
  });
});

describe("release information", () => {
  it.each([
    [{ version: "1.0.0", publishedAt: "2026-01-01", platforms: ["linux"] }, true],
    [{ version: "1.0.0", publishedAt: "2026-01-01", platforms: [] }, false],
    [{ version: "1.0.0", publishedAt: "2026-01-01", platforms: ["linux", "amiga"] }, false],
    [{ version: "v1.0.0", publishedAt: "2026-01-01", platforms: ["linux"] }, false],
    [{ version: "1.0.0", platforms: ["linux"] }, false],
    [["1.0.0"], false],
    [null, false],
  ])("%j is accepted: %s", (value, ok) => {
    expect(readRelease(value) !== null).toBe(ok);
  });
});

describe("the check's outcome", () => {
  it.each([
    // Newer with a package: announced and available; newer for Windows only: pending, not announced.
    { installed: "1.2.9", r: release("1.2.10"), platform: "linux", state: "available", announce: true },
    { installed: "1.2.9", r: release("1.3.0", ["windows"]), platform: "linux", state: "pending", announce: false },
    // An arm64 machine takes a "linux" package too.
    { installed: "1.2.9", r: release("1.3.0", ["linux"]), platform: "linux-arm64", state: "available", announce: true },
    { installed: "1.3.0", r: release("1.2.0"), platform: "linux", state: "ahead", announce: false },
    { installed: "1.3.0", r: release("1.3.0"), platform: "linux", state: "current", announce: false },
  ])("$installed against $r.version on $platform: $state", ({ installed, r, platform, state, announce }) => {
    expect(checkState(installed, r, null, platform).state).toBe(state);
    expect(shouldAnnounce(r, installed, platform, "")).toBe(announce);
  });

  it("skips a skipped version at start but still shows it as available", () => {
    expect(shouldAnnounce(release("1.3.0"), "1.2.0", "linux", "1.3.0")).toBe(false);
    expect(checkState("1.2.0", release("1.3.0"), null, "linux").state).toBe("available");
  });

  it("names what went wrong", () => {
    expect(checkState(null, release("1.0.0"), null, "linux")).toEqual({ state: "error", error: MESSAGES.noInstalled });
    expect(checkState("1.0.0", null, "Error: boom", "linux")).toEqual({ state: "error", error: "boom" });
    expect(checkState("dev", release("1.0.0"), null, "linux")).toEqual({ state: "error", error: MESSAGES.noCompare });
  });

  it.each([
    ["Linux x86_64", "x86_64", "linux"],
    ["Linux aarch64", "aarch64", "linux-arm64"],
    ["MacIntel", "", "macos"],
    ["Win32", "", "windows"],
  ])("platform %j on %j sends %j", (browser, arch, word) => {
    expect(platformOf(browser, arch)).toBe(word);
  });
});

describe("the release request", () => {
  const answering =
    (status: number, body: string, seen: string[] = []): FetchLike =>
    async (url, init) => {
      seen.push(`${url} ${init.redirect} ${init.cache} ${init.credentials}`);
      return new Response(body, { status });
    };

  it.each([
    [404, "", MESSAGES.notFound],
    [503, "", MESSAGES.unavailable],
    [200, "not json", MESSAGES.notJson],
    [200, JSON.stringify({ version: "1.0", publishedAt: "x", platforms: ["linux"] }), MESSAGES.invalid],
  ])("status %i with %j fails with %j", async (status, body, message) => {
    await expect(fetchRelease(null, null, answering(status, body))).rejects.toThrow(message);
  });

  it("asks the endpoint with the query only for the automatic check, refusing redirects", async () => {
    const seen: string[] = [];
    const body = JSON.stringify({ version: "1.0.0", publishedAt: "2026-01-01", platforms: ["linux"] });
    await fetchRelease(null, null, answering(200, body, seen));
    await fetchRelease(null, { v: "0.9.6", p: "linux", i: "id" }, answering(200, body, seen));
    expect(seen).toEqual([
      `${RELEASE_ENDPOINT} error no-store omit`,
      `${RELEASE_ENDPOINT}?v=0.9.6&p=linux&i=id error no-store omit`,
    ]);
  });

  it("fails with the network message when the request fails, and with the caller's reason when aborted", async () => {
    const failing: FetchLike = async () => {
      throw new TypeError("Load failed");
    };
    await expect(fetchRelease(null, null, failing)).rejects.toThrow(MESSAGES.network);
    const aborted = new AbortController();
    aborted.abort(new Error("closed"));
    await expect(fetchRelease(aborted.signal, null, failing)).rejects.toThrow("closed");
    const later = new AbortController();
    const hanging: FetchLike = (_, init) =>
      new Promise((_, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("aborted"))));
    const pending = fetchRelease(later.signal, null, hanging);
    later.abort(new Error("dialog closed"));
    await expect(pending).rejects.toThrow("dialog closed");
  });
});

describe("a release's age", () => {
  const now = Date.parse("2026-12-16T12:00:00Z");
  const daysAgo = (d: number) => new Date(now - d * 86_400_000).toISOString();
  it.each([
    [0, "today"],
    [1, "yesterday"],
    [13, "13 days ago"],
    [20, "2 weeks ago"],
    [90, "3 months ago"],
    [800, "2 years ago"],
  ])("%i days", (d, text) => {
    expect(releaseAge(daysAgo(d), now)).toBe(text);
  });

  it("is nothing for an unreadable or future date", () => {
    expect([releaseAge("soon", now), releaseAge(daysAgo(-2), now)]).toEqual([null, null]);
  });
});

it("makes version-4 install ids", () => {
  const id = newInstallId((b) => b.fill(0xff));
  expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});
