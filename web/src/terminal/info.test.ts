import { describe, expect, it } from "vitest";

import type { ShownEntry } from "../files/visible";
import { file } from "../test/records";
import type { Properties } from "../ipc/commands.gen";
import { factRows, factsKey, identity, permissions, sizeText, type FactRow } from "./info";

// Entries of the listing (size 0 unless given).
const entry = (name: string, extra: Partial<ShownEntry> = {}): ShownEntry =>
  file(`local:///home/u/${name}`, { size: 0, ...extra });

const facts = (extra: Partial<Properties> = {}): Properties => ({
  can_edit_permissions: true,
  count: 1,
  name: "notes.txt",
  mime: "text/plain",
  is_dir: false,
  location: "local:///home/u",
  size: 1536,
  modified: Date.UTC(2024, 0, 2, 3, 4),
  mode: 0o100644,
  accessed: null,
  created: null,
  owner: "u",
  group: "staff",
  link_target: null,
  ...extra,
});

const where = (l: string) => `[${l}]`;
// A row as text: its label and what it shows.
const shown = (rows: FactRow[]) =>
  rows.map((r) => {
    const v = r.value;
    const text =
      v.type === "text"
        ? v.text
        : v.type === "total"
          ? "(total)"
          : v.type === "owner"
            ? `${v.owner} · ${v.group}`
            : v.permissions.octal;
    return `${r.label}: ${text}${r.wide ? " (wide)" : ""}`;
  });

describe("the info view's sizes, times and permissions", () => {
  it("writes sizes with the exact count from 1,000 bytes on", () => {
    expect(sizeText(1536)).toBe(`1.5 kB · ${(1536).toLocaleString()} bytes`);
    expect(sizeText(999)).toBe("999 bytes");
    expect(sizeText(1)).toBe("1 byte");
  });

  it("writes permissions as letters, three octal digits, and the full string with four in the title", () => {
    const p = permissions(0o104755, false);
    expect(p.letters.map((l) => (l.set ? l.letter : "·")).join("")).toBe("rwxr·xr·x");
    expect(p.octal).toBe("755");
    expect(p.title).toBe("-rwxr-xr-x (4755)");
    expect(permissions(0o40700, true).title).toBe("drwx------ (0700)");
  });
});

describe("the info view's facts", () => {
  it("describes one file from its facts", () => {
    const rows = shown(factRows([entry("notes.txt", { size: 10 })], facts(), false, where));
    expect(rows).toEqual([
      `Size: 1.5 kB · ${(1536).toLocaleString()} bytes`,
      expect.stringMatching(/^Modified: .*2024/),
      "Created: —",
      "Accessed: —",
      "Owner: u · staff",
      "Permissions: 644",
      "Where: [local:///home/u] (wide)",
    ]);
  });

  it("measures folders on request, counts a folder's items, and shows a link's target", () => {
    const folder = shown(factRows([entry("src", { is_dir: true, child_count: 12 })], facts({ is_dir: true }), false, where));
    expect(folder.slice(0, 2)).toEqual(["Size: (total)", "Contains: 12 items"]);
    const link = shown(factRows([entry("ln", { is_symlink: true })], facts({ link_target: "/etc/hosts" }), false, where));
    expect(link).toContain("Link to: /etc/hosts (wide)");
  });

  it("sums several entries and measures their folders", () => {
    const rows = shown(
      factRows(
        [entry("a", { size: 1000, modified: 5 }), entry("b", { size: 536, modified: 9 }), entry("d", { is_dir: true })],
        facts({ location: "local:///home/u" }),
        false,
        where,
      ),
    );
    expect(rows[0]).toBe(`Size of files: 1.5 kB · ${(1536).toLocaleString()} bytes`);
    expect(rows[1]).toBe("Total size: (total)");
    expect(rows[2]).toMatch(/^Last changed: /);
    expect(rows.at(-1)).toBe("Where: [local:///home/u] (wide)");
    // Files only: no total; no known times: no last change.
    expect(shown(factRows([entry("a"), entry("b")], null, true, where))).toEqual(["Size of files: 0 bytes", "Where: — (wide)"]);
  });

  it("keeps the permissions row while facts are pending, and shows dashes when the fetch failed", () => {
    const pending = shown(factRows([], null, true, where));
    expect(pending).toEqual([
      "Size: (total)",
      "Modified: —",
      "Created: —",
      "Accessed: —",
      "Owner: —",
      "Permissions: —",
      "Where: — (wide)",
    ]);
    expect(shown(factRows([], null, false, where))).not.toContain("Permissions: —");
  });

  it("fetches again when an entry's stamp changes", () => {
    const a = entry("a", { modified: 1 });
    expect(factsKey("left", "t", "local:///x", [a])).toBe(factsKey("left", "t", "local:///x", [{ ...a }]));
    expect(factsKey("left", "t", "local:///x", [a])).not.toBe(factsKey("left", "t", "local:///x", [{ ...a, modified: 2 }]));
    expect(factsKey("left", "t", "local:///x", [a])).not.toBe(factsKey("right", "t", "local:///x", [a]));
  });
});

describe("what the info view names", () => {
  it.each([
    {
      why: "several entries: the count selected, folders and other items",
      entries: [entry("a"), entry("b"), entry("d", { is_dir: true })],
      facts: null,
      want: ["stack", "3 items selected", "1 folder, 2 other items"],
    },
    {
      why: "one entry: its name and type",
      entries: [entry("photo.png")],
      facts: null,
      want: ["entry", "photo.png", "PNG image"],
    },
    {
      why: "no entry: the folder's name from the facts",
      entries: [],
      facts: facts({ name: "u" }),
      want: ["folder", "u", "Folder"],
    },
    { why: "no facts: the last segment of the location", entries: [], facts: null, want: ["folder", "my dir", "Folder"] },
  ])("$why", ({ entries, facts: f, want }) => {
    const who = identity(entries, f, "local:///home/my dir/");
    expect([who.glyph, who.name, who.kind]).toEqual(want);
  });
});
