import { describe, expect, test } from "vitest";
import {
  collationLocale,
  compareNames,
  displayName,
  dragEffect,
  dropPoint,
  extensionOf,
  formatCount,
  formatNumber,
  formatFullDate,
  formatModified,
  formatSize,
  freeSpaceLevel,
  itemsLabel,
  patternMatcher,
  permissionText,
  renameSelection,
} from "./format";

describe("formatSize", () => {
  test.each([
    [0, "0 bytes"],
    [1, "1 byte"],
    [2, "2 bytes"],
    [999, "999 bytes"],
    [1000, "1.0 kB"],
    [1500, "1.5 kB"],
    [9_949, "9.9 kB"],
    [10_000, "10 kB"],
    [999_499, "999 kB"],
    [12_345_678, "12 MB"],
    [1_000_000_000, "1.0 GB"],
    [5_500_000_000_000, "5.5 TB"],
    [2e15, "2.0 PB"],
    // PB is the largest unit: larger values keep counting in it
    [3.2e18, "3200 PB"],
  ])("%d bytes", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

test("freeSpaceLevel", () => {
  const TB = 1e12;
  const GB = 1e9;
  const cases: [number, number, string][] = [
    // the smaller of 15% and 20 GB bounds "low", so 40 GB of 1 TB is still "ok"
    [1 * TB, 40 * GB, "ok"],
    [1 * TB, 15 * GB, "low"],
    [1 * TB, 4 * GB, "critical"],
    [1 * TB, 5 * GB, "critical"],
    [1 * TB, 20 * GB, "low"],
    [1 * TB, 20 * GB + 1, "ok"],
    // small disks go by percentage
    [10 * GB, 0.5 * GB, "critical"],
    [10 * GB, 1.5 * GB, "low"],
    [10 * GB, 1.6 * GB, "ok"],
    [0, 0, "ok"],
  ];
  for (const [total, free, level] of cases) expect(freeSpaceLevel({ total, free }), `${total}/${free}`).toBe(level);
});

test("counts and item lists", () => {
  expect(formatCount(1, "item")).toBe("1 item");
  expect(formatCount(0, "item")).toBe("0 items");
  expect(formatCount(2, "match", "matches")).toBe("2 matches");
  expect(formatCount(1234, "file")).toBe(`${(1234).toLocaleString()} files`);
  // Exact counts are grouped as the locale groups them; the C locale, which groups nothing, as English.
  expect([formatNumber(205355, "en-US-u-va-posix"), formatNumber(1536, "en-US"), formatNumber(1536, "de")]).toEqual([
    "205,355",
    "1,536",
    "1.536",
  ]);
  expect(itemsLabel(["a.txt"])).toBe("\u201ca.txt\u201d");
  expect(itemsLabel(["a", "b"])).toBe("2 items");
  expect(itemsLabel([], "folder")).toBe("0 folders");
});

describe("formatModified", () => {
  // Wednesday 2024-05-15 14:30 local time
  const now = new Date(2024, 4, 15, 14, 30).getTime();
  const at = (d: number, h = 9, m = 5) => new Date(2024, 4, d, h, m).getTime();
  const time = (ms: number) => new Date(ms).toLocaleTimeString("en-US", { hour: "2-digit", minute: "2-digit" });
  test.each([
    ["no time", null, "—"],
    ["not finite", Number.NaN, "—"],
    ["today", at(15), time(at(15))],
    ["today just after midnight", at(15, 0, 0), time(at(15, 0, 0))],
    ["later today", at(15, 23, 59), time(at(15, 23, 59))],
    ["yesterday", at(14), `Yesterday ${time(at(14))}`],
    ["two days ago", at(13), `Mon ${time(at(13))}`],
    ["six days ago", at(9), `Thu ${time(at(9))}`],
    ["seven days ago", at(8), "May 8, 2024"],
    ["tomorrow", at(16), "May 16, 2024"],
  ])("%s", (_label, ms, text) => {
    expect(formatModified(ms, now, "en-US")).toBe(text);
  });

  test("full date", () => {
    expect(formatFullDate(null)).toBe("Unknown");
    expect(formatFullDate(at(15, 9, 5), "en-US")).toMatch(/^Wednesday, May 15, 2024 at 9:05:00\sAM$/);
  });
});

test("permissionText", () => {
  const cases: [number | null, boolean, string][] = [
    [0o755, true, "drwxr-xr-x"],
    [0o644, false, "-rw-r--r--"],
    [0o4755, false, "-rwxr-xr-x"],
    [0, false, "----------"],
    [0o777, false, "-rwxrwxrwx"],
    [0o100640, false, "-rw-r-----"],
    [null, false, "—"],
  ];
  for (const [mode, dir, text] of cases) expect(permissionText(mode, dir)).toBe(text);
});

test("renameSelection", () => {
  const cases: [string, boolean, [number, number]][] = [
    ["report.final.pdf", false, [0, 6]],
    ["backup.tar.gz", false, [0, 6]],
    ["notes", false, [0, 5]],
    [".bashrc", false, [0, 7]],
    [".env.local", false, [0, 4]],
    ["my.folder", true, [0, 9]],
    ["", false, [0, 0]],
  ];
  for (const [name, dir, range] of cases) expect(renameSelection(name, dir), name).toEqual(range);
});

test("patternMatcher", () => {
  const cases: [string, string, boolean][] = [
    ["*.txt", "a.txt", true],
    ["*.txt", "A.TXT", true],
    ["*.txt", "a.txt.bak", false],
    ["a?c", "abc", true],
    ["a?c", "ac", false],
    ["a?c", "a😀c", true],
    ["(x)+[y]", "(x)+[y]", true],
    ["a.c", "abc", false],
    ["*", "", true],
    ["É*", "été", true],
  ];
  for (const [pattern, name, expected] of cases) expect(patternMatcher(pattern)(name), `${pattern} ${name}`).toBe(expected);
});

test("a C or POSIX process locale compares names like its language, small and capital letters together", () => {
  expect(collationLocale("en-US-u-va-posix")).toBe("en-US");
  expect(collationLocale("de-DE")).toBe("de-DE");
  const posix = new Intl.Collator(collationLocale("en-US-u-va-posix"), { numeric: true, sensitivity: "base" });
  expect(["b", "Zed", "B", "a"].sort(posix.compare)).toEqual(["a", "b", "B", "Zed"]);
});

test("compareNames: natural, ignoring case and accents", () => {
  const names = ["file10", "File9", "file1", "éclair", "Eclair", "apple"];
  expect([...names].sort(compareNames)).toEqual(["apple", "éclair", "Eclair", "file1", "File9", "file10"]);
  expect(compareNames("Résumé", "resume")).toBe(0);
});

test("extensionOf", () => {
  const cases: [string, string | null][] = [
    ["photo.PNG", "png"],
    ["backup.tar.gz", "gz"],
    [".bashrc", null],
    ["noext", null],
    [".env.local", "local"],
    ["trailing.", ""],
  ];
  for (const [name, ext] of cases) expect(extensionOf(name), name).toBe(ext);
});

test("drag effects and drop points", () => {
  expect(dragEffect("copy")).toBe("copy");
  expect(dragEffect("move")).toBe("move");
  expect(dragEffect("copyMove")).toBeNull();
  expect(dragEffect("all")).toBeNull();
  expect(dragEffect(undefined)).toBeNull();
  expect(dropPoint(300, 150, 1.5)).toEqual({ x: 200, y: 100 });
  expect(dropPoint(30, 15, 0)).toEqual({ x: 30, y: 15 });
});

describe("displayName", () => {
  test.each([
    ["plain.txt", "plain.txt"],
    ["caf\u00e9 \u{1F600}", "caf\u00e9 \u{1F600}"],
    ["a\u{10FFFF}b", "a\\xFFb"],
    ["\u{10FF80}\u{10FF0A}", "\\x80\\x0A"],
    // A literal code point of the range arrives as its four bytes.
    ["\u{10FFF4}\u{10FF8F}\u{10FFBC}\u{10FF80}", "\\xF4\\x8F\\xBC\\x80"],
    ["\u{10FEFF}", "\u{10FEFF}"],
  ])("%j shows as %j", (name, shown) => {
    expect(displayName(name)).toBe(shown);
  });

  test("names that differ only in their bytes stay apart", () => {
    expect(displayName("x\u{10FFFE}")).not.toBe(displayName("x\u{10FFFF}"));
    expect(displayName("x\u{10FFFF}")).not.toBe(displayName("x\uFFFD"));
  });
});
