import { describe, expect, it } from "vitest";

import {
  cellBit,
  columnTitle,
  laterRows,
  measuredSizeText,
  modeText,
  PERMISSION_COLUMNS,
  PERMISSION_ROWS,
  propertiesOf,
  propertiesTabs,
  propertiesTitle,
  sizeText,
  subtitle,
  typeText,
  volumeRows,
  withBit,
  type PropertiesAnswer,
} from "./properties";

const answer = (patch: Partial<PropertiesAnswer> = {}): PropertiesAnswer => ({
  can_edit_permissions: true,
  count: 1,
  name: "notes.txt",
  mime: "text/plain",
  is_dir: false,
  location: "/home/u",
  size: 12,
  modified: null,
  accessed: null,
  created: null,
  mode: 0o644,
  owner: "u",
  group: "u",
  link_target: null,
  ...patch,
});

describe("the permission grid", () => {
  it("gives each cell its bit: the column's bit shifted by the row's", () => {
    const bits = PERMISSION_ROWS.map((r) => PERMISSION_COLUMNS.map((c) => cellBit(r, c).toString(8)));
    expect(bits).toEqual([
      ["400", "200", "100"],
      ["40", "20", "10"],
      ["4", "2", "1"],
    ]);
    expect(PERMISSION_COLUMNS.map((c) => columnTitle(c, false))).toEqual(["Read", "Write", "Execute"]);
    expect(PERMISSION_COLUMNS.map((c) => columnTitle(c, true))).toEqual(["Read", "Write", "Access"]);
  });

  it.each([
    { mode: 0o644, bit: 0o100, on: true, want: 0o744 },
    { mode: 0o755, bit: 0o020, on: false, want: 0o755 },
    { mode: 0o755, bit: 0o001, on: false, want: 0o754 },
    // set-id, sticky and the file type bits stay as they were
    { mode: 0o104755, bit: 0o004, on: false, want: 0o104751 },
    { mode: 0o1777, bit: 0o002, on: false, want: 0o1775 },
  ])("sets or clears one bit of $mode", ({ mode, bit, on, want }) => {
    expect(withBit(mode, bit, on).toString(8)).toBe(want.toString(8));
  });
});

describe("the mode text", () => {
  it.each([
    { mode: 0o755, dir: true, want: "drwxr-xr-x (0755)" },
    { mode: 0o750, dir: true, want: "drwxr-x--- (0750)" },
    { mode: 0o644, dir: false, want: "-rw-r--r-- (0644)" },
    { mode: 0o100600, dir: false, want: "-rw------- (0600)" },
    { mode: 0o4755, dir: false, want: "-rwxr-xr-x (4755)" },
    { mode: 0, dir: false, want: "---------- (0000)" },
  ])("writes $want", ({ mode, dir, want }) => {
    expect(modeText(mode, dir)).toBe(want);
  });
});

describe("the size row", () => {
  it.each([
    { why: "one file", t: { bytes: 1234, files: 1, dirs: 0, partial: false }, dir: false, want: "1.2 kB (1,234 bytes)" },
    {
      why: "a folder",
      t: { bytes: 2_500_000, files: 1, dirs: 1, partial: false },
      dir: true,
      want: "2.5 MB (2,500,000 bytes) \u2014 1 file, 1 folder",
    },
    {
      why: "an empty folder",
      t: { bytes: 0, files: 0, dirs: 0, partial: false },
      dir: true,
      want: "0 bytes (0 bytes) \u2014 0 files, 0 folders",
    },
    {
      why: "several files",
      t: { bytes: 5, files: 2, dirs: 0, partial: false },
      dir: false,
      want: "5 bytes (5 bytes) \u2014 2 files, 0 folders",
    },
    {
      why: "a partial measurement",
      t: { bytes: 1500, files: 3, dirs: 2, partial: true },
      dir: true,
      want: "At least 1.5 kB (1,500 bytes) \u2014 3 files, 2 folders",
    },
  ])("for $why", ({ t, dir, want }) => {
    expect(sizeText({ state: "done", total: t }, dir, "en-US")).toBe(want);
    expect(measuredSizeText(t, dir, "en-US")).toBe(want);
  });

  it("says when it failed and gives no text while calculating", () => {
    expect(sizeText({ state: "error", error: "Permission denied" }, false)).toBe("Could not calculate size");
    expect(sizeText({ state: "busy" }, false)).toBeNull();
    expect(sizeText({ state: "idle" }, false)).toBeNull();
  });
});

describe("the general tab", () => {
  it.each([
    { why: "one file", names: ["a"], a: answer(), want: ["General", "Permissions"] },
    { why: "two entries", names: ["a", "b"], a: answer({ count: 2 }), want: ["General"] },
    {
      why: "a location that cannot change permissions",
      names: ["a"],
      a: answer({ can_edit_permissions: false }),
      want: ["General"],
    },
    { why: "an unknown mode", names: ["a"], a: answer({ mode: null }), want: ["General"] },
    { why: "the tab's folder itself", names: [], a: answer({ is_dir: true }), want: ["General"] },
  ])("shows the tabs for $why", ({ names, a, want }) => {
    expect(propertiesTabs(names, a)).toEqual(want);
  });

  it("names the entries, their type and the rows that apply", () => {
    expect(propertiesTitle(null)).toBe("Properties");
    expect(propertiesTitle(answer())).toBe("notes.txt Properties");
    expect([subtitle(answer()), typeText(answer())]).toEqual(["text/plain", "text/plain"]);
    expect([subtitle(answer({ is_dir: true })), typeText(answer({ is_dir: true }))]).toEqual(["Folder", "File folder"]);
    expect(subtitle(answer({ count: 3 }))).toBe("3 items selected");

    const one = laterRows(answer({ link_target: "/etc/hosts", modified: 0 }), "en-US");
    expect(one.map((r) => r.label)).toEqual(["Location", "Link target", "Modified", "Accessed", "Created"]);
    expect(one[2].value).toMatch(/1970|1969/);
    expect(one[3].value).toBe("Unknown");
    // A folder reads as the window shows folders, never as the location the core names it by.
    expect(laterRows(answer({ location: "local:///home/u" }))[0].value).toBe("This computer › /home/u");
    expect(laterRows(answer({ location: "ssh://box/srv" }))[0].value).toBe("box › /srv");
    expect(laterRows(answer({ count: 2, location: "Multiple locations" }))).toEqual([
      { label: "Location", value: "Multiple locations" },
    ]);
  });

  it("reads only a properties record from the core", () => {
    expect(propertiesOf(null)).toBeNull();
    expect(propertiesOf({ count: 1 })).toBeNull();
    expect(propertiesOf({ name: "a", mode: 420, owner: "", can_edit_permissions: 1 })).toMatchObject({
      name: "a",
      mode: 420,
      owner: null,
      can_edit_permissions: false,
      count: 1,
    });
  });
});

describe("a volume's rows", () => {
  const volume = { name: "Data", path: "local:///mnt/data", kind: "drive", device: "/dev/sdb1", file_system: "ext4" };
  it.each([
    {
      why: "a known size",
      v: { ...volume, total: 2_000_000_000, free: 500_000_000 },
      want: ["/mnt/data", "ext4", "1.5 GB", "500 MB", "2.0 GB"],
    },
    {
      why: "free space above the total",
      v: { ...volume, total: 1000, free: 2000 },
      want: ["/mnt/data", "ext4", "0 bytes", "2.0 kB", "1.0 kB"],
    },
    {
      why: "an unknown size and file system",
      v: { ...volume, file_system: "", total: 0, free: 0 },
      want: ["/mnt/data", "Unavailable", "Unavailable", "Unavailable", "Unavailable"],
    },
  ])("for $why", ({ v, want }) => {
    const rows = volumeRows(v);
    expect(rows.map((r) => r.label)).toEqual(["Location", "File system", "Used space", "Free space", "Capacity"]);
    expect(rows.map((r) => r.value)).toEqual(want);
  });
});
