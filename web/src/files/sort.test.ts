import { describe, expect, test } from "vitest";
import type { FileMeta } from "../state/types";
import { file } from "../test/records";
import {
  compareNameOrder,
  diffListings,
  entryComparator,
  freeName,
  keyedOrder,
  mergeSorted,
  advanceSorted,
  sortListing,
  stepSorted,
  OrderKeys,
  type Covered,
  type SortPrefs,
} from "./sort";

const byName: SortPrefs = { sortKey: "name", sortDesc: false, foldersFirst: true };
const f = (name: string, extra: Partial<FileMeta> = {}) => file(`/d/${name}`, extra);
const dir = (name: string, extra: Partial<FileMeta> = {}) => f(name, { is_dir: true, size: 0, child_count: 0, ...extra });
const names = (list: readonly FileMeta[]) => list.map((e) => e.name);
const paths = (list: readonly FileMeta[]) => list.map((e) => e.path);

const ALL_PREFS: SortPrefs[] = (["name", "type", "size", "modified"] as const).flatMap((sortKey) =>
  [false, true].flatMap((sortDesc) => [true, false].map((foldersFirst) => ({ sortKey, sortDesc, foldersFirst }))),
);

function random(seed: number) {
  return (n: number) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return (seed >>> 8) % n;
  };
}

// Distinct random names built from fragments; every ninth or so a folder; sizes, child counts and times
// from small sets so that sorting by them takes the keyed path too.
function randomListing(count: number, bits: readonly string[], seed: number): FileMeta[] {
  const rand = random(seed);
  const seen = new Set<string>();
  const list: FileMeta[] = [];
  while (list.length < count) {
    let name = "";
    for (let k = 1 + rand(5); k > 0; k--) name += bits[rand(bits.length)];
    if (seen.has(name)) continue;
    seen.add(name);
    const extra = { modified: rand(4) === 0 ? null : 1_700_000_000_000 + rand(12) * 1000 };
    list.push(
      rand(9) === 0
        ? dir(name, { child_count: rand(4) === 0 ? null : rand(10), ...extra })
        : f(name, { size: rand(15), ...extra }),
    );
  }
  return list;
}

// Fragments the key texts alone order exactly as the collation does: ASCII, accented Latin letters and
// combining accents, digit runs with and without leading zeros.
const KEYED_BITS = [
  "a",
  "A",
  "b",
  "B",
  "z",
  "é",
  "É",
  "ü",
  "ñ",
  "e\u0301",
  "1",
  "2",
  "9",
  "10",
  "007",
  "0",
  ".",
  "-",
  "_",
  " ",
  "~",
  "(",
  "x",
];
// Plus characters the keys can misplace (ß reads as ss, ligatures, other scripts, symbols, fullwidth
// forms, characters beyond the BMP); the exact pass must still give the comparator's order.
const ALL_BITS = [...KEYED_BITS, "ß", "Æ", "ø", "Σ", "σ", "ﬁ", "日本", "\u{1F600}", "\uFF21", "\u00A0", "Ω", "ı", "İ"];
// Printable ASCII alone (case, digit runs with leading zeros, a leading dot): a batch of such names is
// ordered by its key texts without the comparator.
const ASCII_BITS = KEYED_BITS.filter((b) => /^[\x20-\x7e]+$/.test(b));

describe("the comparator", () => {
  test.each([
    ["folders first, ignoring case", [f("b"), dir("Zeta"), f("C"), f("a"), dir("alpha")], ["alpha", "Zeta", "a", "b", "C"]],
    ["numbers compare by value", [f("file10"), f("file9"), f("file2"), f("file1")], ["file1", "file2", "file9", "file10"]],
    ["accents are ignored", [f("f"), f("é"), f("d"), f("É.txt")], ["d", "é", "É.txt", "f"]],
    ["one leading dot is ignored", [f("c"), f(".b"), f("a"), f("..a0")], ["..a0", "a", ".b", "c"]],
    // equal under the collation: the path decides, by code units
    ["ties by path", [f("readme"), f("README"), f(".readme"), f("ReadMe")], [".readme", "README", "ReadMe", "readme"]],
    ["leading zeros do not change the number", [f("x010"), f("x9"), f("x10")], ["x9", "x010", "x10"]],
  ])("%s", (_label, input, expected) => {
    expect(names([...input].sort(entryComparator(byName)))).toEqual(expected);
    expect(names(sortListing(input, byName))).toEqual(expected);
  });

  test("equal names in different folders go by path", () => {
    const hits = [file("/b/x"), file("/a/x"), file("/c/X"), file("/a/.x")];
    expect(paths(sortListing(hits, byName))).toEqual(["/a/.x", "/a/x", "/b/x", "/c/X"]);
    expect(paths(sortListing(hits, { ...byName, sortDesc: true }))).toEqual(["/c/X", "/b/x", "/a/x", "/a/.x"]);
  });

  test("a link the core reports as a folder sorts with the folders", () => {
    const list = [f("alink", { is_symlink: true }), f("m"), dir("zlink", { is_symlink: true }), dir("b")];
    expect(names(sortListing(list, byName))).toEqual(["b", "zlink", "alink", "m"]);
  });

  test("compareNameOrder", () => {
    expect(compareNameOrder("file2", "file10")).toBeLessThan(0);
    expect(compareNameOrder(".b", "a")).toBeGreaterThan(0);
    expect(compareNameOrder("Résumé", "resume")).toBe(0);
  });
});

describe("sort keys", () => {
  const list = [
    dir("big", { child_count: 30, modified: 5 }),
    dir("small", { child_count: 2, modified: 9 }),
    dir("unknown", { child_count: null, modified: null }),
    f("b.png", { size: 500, modified: 3 }),
    f("a.txt", { size: 500, modified: 7 }),
    f("c.mp3", { size: 10, modified: null }),
    f("d.PNG", { size: 1, modified: 1 }),
  ];
  test.each<[SortPrefs, string[]]>([
    [{ sortKey: "size", sortDesc: true, foldersFirst: true }, ["big", "small", "unknown", "b.png", "a.txt", "c.mp3", "d.PNG"]],
    [{ sortKey: "size", sortDesc: false, foldersFirst: true }, ["unknown", "small", "big", "d.PNG", "c.mp3", "a.txt", "b.png"]],
    [{ sortKey: "size", sortDesc: false, foldersFirst: false }, ["unknown", "d.PNG", "small", "c.mp3", "big", "a.txt", "b.png"]],
    [
      { sortKey: "modified", sortDesc: false, foldersFirst: true },
      ["unknown", "big", "small", "c.mp3", "d.PNG", "b.png", "a.txt"],
    ],
    [
      { sortKey: "modified", sortDesc: true, foldersFirst: false },
      ["small", "a.txt", "big", "b.png", "d.PNG", "unknown", "c.mp3"],
    ],
    // labels in collation order: Folder, MP3 audio, Plain text, PNG image (twice)
    [{ sortKey: "type", sortDesc: false, foldersFirst: false }, ["big", "small", "unknown", "c.mp3", "a.txt", "b.png", "d.PNG"]],
    [{ sortKey: "type", sortDesc: true, foldersFirst: true }, ["unknown", "small", "big", "d.PNG", "b.png", "a.txt", "c.mp3"]],
    [{ sortKey: "name", sortDesc: true, foldersFirst: true }, ["unknown", "small", "big", "d.PNG", "c.mp3", "b.png", "a.txt"]],
  ])("%o", (prefs, expected) => {
    expect(names(sortListing(list, prefs))).toEqual(expected);
    expect(names([...list].sort(entryComparator(prefs)))).toEqual(expected);
  });

  test("size descending with folders first in a large listing: folders on top, most entries first", () => {
    const rand = random(3);
    const list = Array.from({ length: 800 }, (_, i) =>
      i % 4 === 0 ? dir(`d${i}`, { child_count: rand(3) === 0 ? null : rand(10) }) : f(`f${i}`, { size: 1000 + rand(10) }),
    );
    const prefs: SortPrefs = { sortKey: "size", sortDesc: true, foldersFirst: true };
    const sorted = sortListing(list, prefs);
    expect(keyedOrder(list, prefs)).not.toBeNull();
    expect(sorted.slice(0, 200).every((e) => e.is_dir)).toBe(true);
    const counts = sorted.slice(0, 200).map((e) => e.child_count ?? -1);
    expect(counts).toEqual([...counts].sort((a, b) => b - a));
    expect(counts[0]).toBe(Math.max(...list.map((e) => e.child_count ?? -1)));
    expect(sorted).toEqual([...list].sort(entryComparator(prefs)));
  });
});

describe("small and large listings", () => {
  test("file2 sorts before file10 in both paths", () => {
    const small = [f("file10"), f("file2"), f("file1")];
    expect(keyedOrder(small, byName)).toBeNull();
    expect(names(sortListing(small, byName))).toEqual(["file1", "file2", "file10"]);

    const rand = random(11);
    const large = Array.from({ length: 600 }, (_, i) => f(`file${i}`));
    for (let i = large.length - 1; i > 0; i--) {
      const j = rand(i + 1);
      [large[i], large[j]] = [large[j], large[i]];
    }
    const expected = Array.from({ length: 600 }, (_, i) => `file${i}`);
    expect(names(keyedOrder(large, byName)!)).toEqual(expected);
    expect(names(sortListing(large, byName))).toEqual(expected);
  });

  test.each(ALL_PREFS)("600 names give the comparator's order through the keys alone (%o)", (prefs) => {
    const list = randomListing(600, KEYED_BITS, 5);
    const expected = [...list].sort(entryComparator(prefs));
    const keyed = keyedOrder(list, prefs);
    expect(keyed).not.toBeNull();
    expect(paths(keyed!)).toEqual(paths(expected));
    expect(paths(sortListing(list, prefs))).toEqual(paths(expected));
  });

  test.each(ALL_PREFS)("any names give the comparator's order after the exact pass (%o)", (prefs) => {
    for (const [count, seed] of [
      [600, 1],
      [3000, 2],
    ]) {
      const list = randomListing(count, ALL_BITS, seed);
      expect(paths(sortListing(list, prefs))).toEqual(paths([...list].sort(entryComparator(prefs))));
    }
  });

  test("sizes or times with more than √n distinct values are sorted with the comparator", () => {
    const list = Array.from({ length: 600 }, (_, i) => f(`n${i % 7}`, { size: i * 3, modified: -i }));
    for (const sortKey of ["size", "modified"] as const) {
      const prefs: SortPrefs = { sortKey, sortDesc: false, foldersFirst: true };
      expect(keyedOrder(list, prefs)).toBeNull();
      expect(sortListing(list, prefs)).toEqual([...list].sort(entryComparator(prefs)));
    }
  });
});

describe("incremental updates", () => {
  const base = Array.from({ length: 40 }, (_, i) => (i % 5 ? f(`file${i}`, { size: i }) : dir(`dir${i}`)));

  test("diffListings compares by position", () => {
    const after = base.slice();
    after.splice(3, 1);
    after[10] = { ...after[10], size: 999 };
    after.push(f("new"));
    // the walk skips the missing entry and stays in step after it
    expect(diffListings(base, after)).toEqual({ added: [after[10], after.at(-1)], removed: [base[3].path, base[11].path] });
  });

  test("a change in place reads as removed and added", () => {
    const after = base.map((e, i) => (i === 7 ? { ...e, size: 1234 } : e));
    expect(diffListings(base, after)).toEqual({ added: [after[7]], removed: [base[7].path] });
  });

  test("a listing that gained one entry is updated by inserting it, not by sorting again", () => {
    const sorted = sortListing(base, byName);
    // two neighbours out of order: a new sort would swap them back, an insertion leaves them alone
    const held = sorted.slice();
    [held[38], held[39]] = [held[39], held[38]];
    const added = f("file21b");
    const merged = advanceSorted(held, base, [...base, added], byName)!.sorted;
    const at = merged.indexOf(added);
    expect(merged.filter((e) => e !== added)).toEqual(held);
    expect(names(merged.slice(at - 1, at + 2))).toEqual(["file21", "file21b", "file22"]);
  });

  test.each<SortPrefs>([
    { sortKey: "name", sortDesc: false, foldersFirst: true },
    { sortKey: "size", sortDesc: true, foldersFirst: true },
    { sortKey: "type", sortDesc: false, foldersFirst: false },
  ])("a listing that gained and lost entries is merged to the full sort (%o)", (prefs) => {
    const sorted = sortListing(base, prefs);
    const after = [...base.filter((_, i) => i !== 12), f("File12b", { size: 3 }), dir("aaa"), f("zz.png", { size: 12 })];
    const merged = advanceSorted(sorted, base, after, prefs)?.sorted;
    expect(merged).toBeDefined();
    expect(names(merged!)).toEqual(names(sortListing(after, prefs)));
    // untouched entries are kept, not copied
    expect(merged!.filter((e) => sorted.includes(e))).toHaveLength(base.length - 1);
  });

  test("losing most entries sorts again", () => {
    const sorted = sortListing(base, byName);
    expect(advanceSorted(sorted, base, base.slice(0, 10), byName)).toBeNull();
  });

  // A listing streaming in as the page sees it: batches appended at the end, folders whose child counts
  // arrive later (changed in place), an entry that goes; each step takes in at most `budget` appended
  // entries, and the end is always the full sort.
  test.each(
    ALL_PREFS.flatMap((prefs) => [
      [prefs, "keyed names", [1, 255, 2000, 700], 300],
      [prefs, "printable ASCII names", [700, 1500, 300], 600],
      [prefs, "any names", [256, 512, 1024, 1208], 500],
      [prefs, "any names", [3000], 4096],
    ]) as [SortPrefs, string, number[], number][],
  )("appended batches stepped in give the full sort (%o, %s, batches %j, budget %d)", (prefs, kind, batches, budget) => {
    const all = randomListing(
      batches.reduce((a, b) => a + b, 0),
      kind === "keyed names" ? KEYED_BITS : kind === "printable ASCII names" ? ASCII_BITS : ALL_BITS,
      batches.length,
    );
    let listing: FileMeta[] = [];
    let through: readonly FileMeta[] = [];
    let sorted: FileMeta[] = [];
    let at = 0;
    const hidden = (e: FileMeta) => !e.name.startsWith(".");
    for (const size of batches) {
      listing = [...listing, ...all.slice(at, at + size)];
      at += size;
      // a folder's child count arrives, and one early entry goes
      const d = listing.findIndex((e) => e.is_dir && e.child_count !== 99);
      if (d >= 0) listing[d] = { ...listing[d], child_count: 99 };
      if (listing.length > 10 && at === size + batches[0]) listing.splice(3, 1);
      let steps = 0;
      while (through !== listing) {
        const before = sorted.length;
        const step = advanceSorted(sorted, through, listing, prefs, hidden, (e) => e, budget) ?? {
          // only a list of one or none sorts again when an entry goes
          sorted: before < 2 ? sortListing(listing.filter(hidden), prefs) : [],
          through: listing,
        };
        expect(step.sorted.length - before).toBeLessThanOrEqual(budget);
        ({ sorted, through } = step);
        steps += 1;
      }
      expect(steps).toBeLessThanOrEqual(Math.ceil(size / budget) + 1);
      expect(paths(sorted)).toEqual(paths(sortListing(listing.filter(hidden), prefs)));
    }
  });

  // The same stream with the order stepping behind it: a new snapshot of the listing (a new list, an
  // entry of the part already taken in changed, one gone) comes while the last one's entries still
  // wait, and a step never copies the part it covers. With order texts kept beside the order, also
  // where names are printable ASCII alone (the texts then place them without the collation) and where
  // sizes and times are values the texts cannot hold (negative, fractional).
  test.each(
    ALL_PREFS.flatMap((prefs) => [
      [prefs, "any names", false],
      [prefs, "any names", true],
      [prefs, "printable ASCII names", true],
      [prefs, "odd values", true],
    ]) as [SortPrefs, string, boolean][],
  )("a listing that grows while its steps wait gives the full sort (%o, %s, texts kept: %s)", (prefs, kind, kept) => {
    let all = randomListing(3000, kind === "any names" ? ALL_BITS : ASCII_BITS, 7);
    if (kind === "odd values") {
      all = all.map((e, i) => (i % 3 ? e : { ...e, size: e.size + 0.5, modified: -(e.modified ?? 0) }));
    }
    const hidden = (e: FileMeta) => !e.name.startsWith(".");
    const keys = kept ? new OrderKeys() : undefined;
    let listing: FileMeta[] = [];
    let covered: Covered = { list: listing, count: 0 };
    let sorted: FileMeta[] = [];
    const step = () => {
      const next = stepSorted(sorted, covered, listing, prefs, hidden, (e) => e, 256, keys)!;
      expect(next.through.list).toBe(listing);
      ({ sorted, through: covered } = next);
    };
    for (let at = 0; at < all.length; at += 700) {
      listing = [...listing, ...all.slice(at, at + 700)];
      if (covered.count > 20) {
        listing[covered.count - 10] = { ...listing[covered.count - 10], size: 12345 };
        listing.splice(covered.count - 20, 1);
      }
      step();
      step();
      expect(covered.count).toBeLessThan(listing.length);
    }
    while (covered.count < listing.length) step();
    expect(paths(sorted)).toEqual(paths(sortListing(listing.filter(hidden), prefs)));
    if (keys && prefs.sortKey !== "type") {
      expect(keys.of).toBe(sorted);
      expect(keys.texts).toHaveLength(sorted.length);
    }
  });

  test("mergeSorted drops removed paths and places added entries", () => {
    const sorted = sortListing([f("a"), f("c"), f("e10")], byName);
    const merged = mergeSorted(sorted, [f("e9"), f("B")], ["/d/c"], byName);
    expect(names(merged)).toEqual(["a", "B", "e9", "e10"]);
    expect(names(sorted)).toEqual(["a", "c", "e10"]);
  });
});

test("freeName", () => {
  const cases: [string, string[], string, string][] = [
    ["Untitled Folder", [], "", "Untitled Folder"],
    ["Untitled Folder", ["Untitled Folder"], "", "Untitled Folder 2"],
    ["Untitled Folder", ["Untitled Folder", "Untitled Folder 2", "Untitled Folder 3"], "", "Untitled Folder 4"],
    ["Untitled Folder", ["Untitled Folder", "Untitled Folder 3"], "", "Untitled Folder 2"],
    ["Untitled", ["Untitled.txt"], ".txt", "Untitled 2.txt"],
    ["Untitled", ["untitled.txt"], ".txt", "Untitled.txt"],
  ];
  for (const [base, taken, suffix, expected] of cases) expect(freeName(base, taken, suffix)).toBe(expected);
});
