import { describe, expect, it } from "vitest";

import {
  canCompress,
  compressRequest,
  compressTitle,
  extractable,
  isArchiveFile,
  perFolderOffered,
  type CompressForm,
} from "./model";

const file = (name: string, extra: Partial<{ is_dir: boolean; is_symlink: boolean; path: string }> = {}) => ({
  name,
  is_dir: false,
  is_symlink: false,
  path: `local:///home/u/${name}`,
  ...extra,
});

const form = (patch: Partial<CompressForm> = {}): CompressForm => ({
  name: "Archive",
  format: "zip",
  perFolder: false,
  encrypt: false,
  password: "",
  confirm: "",
  ...patch,
});

const dir = (name: string, is_symlink = false) => ({ name, is_dir: true, is_symlink, key: name });

describe("archive files", () => {
  it.each([
    ["photos.ZIP", true],
    ["src.tar.gz", true],
    ["a.tzst", true],
    ["disk.7z", true],
    ["setup.cab", true],
    ["notes.txt", false],
    ["a.zipx", false],
  ])("%s is an archive: %s", (name, want) => expect(isArchiveFile(file(name))).toBe(want));

  it("only local files that are not links can be extracted", () => {
    expect(isArchiveFile(file("a.zip", { path: "ssh://host/a.zip" }))).toBe(false);
    expect(extractable([file("a.zip"), file("b.tgz")])).toBe(true);
    expect(extractable([file("a.zip"), file("b.zip", { is_symlink: true })])).toBe(false);
    expect(extractable([file("a.zip", { is_dir: true })])).toBe(false);
    expect(extractable([])).toBe(false);
  });
});

describe("compress dialog", () => {
  it("titles one entry by name and several by count", () => {
    expect(compressTitle([dir("Photos")])).toBe("Compress \u201cPhotos\u201d");
    expect(compressTitle([dir("a"), dir("b")])).toBe("Compress 2 items");
  });

  it("offers one archive per folder only for several real folders", () => {
    expect(perFolderOffered([dir("a"), dir("b")])).toBe(true);
    expect(perFolderOffered([dir("a"), dir("b"), { name: "f", is_dir: false, is_symlink: false, key: "f" }])).toBe(false);
    expect(perFolderOffered([dir("a"), dir("b", true)])).toBe(false);
    expect(perFolderOffered([dir("a")])).toBe(false);
  });

  it.each([
    [form({ name: "   " }), false],
    [form({ name: "   ", perFolder: true }), true],
    [form({ encrypt: true }), false],
    [form({ encrypt: true, password: "pw", confirm: "pw" }), true],
    [form({ encrypt: true, password: "pw", confirm: "px" }), false],
    [form({ encrypt: true, format: "tar" }), true],
  ])("enables Compress for %j: %s", (f, want) => expect(canCompress(f)).toBe(want));

  it("sends the name with its format and a password only for ZIP", () => {
    const entries = [dir("a"), dir("b")];
    expect(
      compressRequest(form({ name: " Archive ", format: "tar.gz", encrypt: true, password: "p", confirm: "p" }), entries),
    ).toEqual({
      command: "create_archive",
      name: "Archive.tar.gz",
      format: "tar.gz",
      fileNames: ["a", "b"],
      password: null,
    });
    expect(compressRequest(form({ perFolder: true, encrypt: true, password: "p", confirm: "p" }), entries)).toEqual({
      command: "compress_folders",
      format: "zip",
      fileNames: ["a", "b"],
      password: "p",
    });
  });
});
