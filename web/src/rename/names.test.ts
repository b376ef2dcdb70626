import { describe, expect, it } from "vitest";
import {
  commitStep,
  continueWith,
  firstFree,
  newDocumentName,
  NEW_FOLDER_NAME,
  SLASH_REFUSED,
  stemSelection,
  withoutLineBreaks,
  type RenamingRecord,
} from "./names";

describe("names of new items", () => {
  it.each([
    [[], "Untitled Folder"],
    [["Untitled Folder"], "Untitled Folder 2"],
    [["Untitled Folder", "Untitled Folder 2"], "Untitled Folder 3"],
    // A gap is filled; names that only look alike do not count.
    [["Untitled Folder", "Untitled Folder 3"], "Untitled Folder 2"],
    [["untitled folder", "Untitled Folder 1", "Untitled Folder.txt"], "Untitled Folder"],
  ])("new folder among %j is %s", (taken, want) => {
    expect(firstFree(NEW_FOLDER_NAME, new Set(taken))).toBe(want);
  });

  it.each([
    [null, [], "Untitled Document"],
    [null, ["Untitled Document", "Untitled Document 2"], "Untitled Document 3"],
    ["report.odt", [], "report.odt"],
    ["report.odt", ["report.odt"], "report 2.odt"],
    ["report.odt", ["report.odt", "report 2.odt"], "report 3.odt"],
    // The last dot after the first character separates the extension.
    ["archive.tar.gz", ["archive.tar.gz"], "archive.tar 2.gz"],
    // No such dot: the whole name is the stem.
    [".profile", [], ".profile"],
    [".profile", [".profile"], ".profile 2"],
    ["Makefile", ["Makefile"], "Makefile 2"],
  ])("template %s among %j gives %s", (template, taken, want) => {
    expect(newDocumentName(template, new Set(taken))).toBe(want);
  });
});

describe("the part selected when renaming starts", () => {
  it.each([
    ["notes.txt", false, [0, 5]],
    ["archive.tar.gz", false, [0, 7]],
    [".bashrc", false, [0, 7]],
    [".config.old", false, [0, 7]],
    ["Makefile", false, [0, 8]],
    ["my.folder", true, [0, 9]],
  ] as const)("%s (folder: %s) selects %j", (name, isDir, want) => {
    expect(stemSelection(name, isDir)).toEqual(want);
  });
});

describe("line breaks typed into the name", () => {
  it.each([
    ["ab\ncd", 3, "abcd", 2],
    ["a\r\nb", 3, "ab", 1],
    ["\nab", 0, "ab", 0],
    ["ab", 1, "ab", 1],
  ])("%j with the caret at %i", (text, caret, want, wantCaret) => {
    expect(withoutLineBreaks(text, caret)).toEqual({ text: want, caret: wantCaret });
  });
});

describe("committing a typed name", () => {
  const existing: RenamingRecord = { tabId: "t", name: "notes.txt", newFolder: false };
  const created: RenamingRecord = { tabId: "t", name: "Untitled Folder", newFolder: true };
  it.each([
    ["a new name", existing, "todo.txt", true, { kind: "rename", fileName: "notes.txt", newName: "todo.txt" }],
    [
      "blanks around it are trimmed",
      existing,
      "  todo.txt \t",
      true,
      { kind: "rename", fileName: "notes.txt", newName: "todo.txt" },
    ],
    ["an empty name cancels", existing, "   ", true, { kind: "cancel" }],
    ["the unchanged name cancels", existing, " notes.txt ", true, { kind: "cancel" }],
    ["a read-only folder just ends", existing, "todo.txt", false, { kind: "end" }],
    ["a slash in an existing entry's name is refused", existing, "a/b", true, { kind: "refuse", error: SLASH_REFUSED }],
    [
      "a path for a just-created folder makes the chain",
      created,
      "a/b/c",
      true,
      { kind: "folderPath", placeholder: "Untitled Folder", folderPath: "a/b/c" },
    ],
    [
      "a plain name for a just-created folder renames it",
      created,
      "Photos",
      true,
      { kind: "rename", fileName: "Untitled Folder", newName: "Photos" },
    ],
  ] as const)("%s", (_, record, typed, writable, want) => {
    expect(commitStep(record, typed, writable)).toEqual(want);
  });

  it("a backslash separates folders only where the system says so", () => {
    expect(commitStep(created, "a\\b", true).kind).toBe("rename");
    expect(commitStep(created, "a\\b", true, ["/", "\\"])).toEqual({
      kind: "folderPath",
      placeholder: "Untitled Folder",
      folderPath: "a\\b",
    });
  });
});

describe("continuing with Tab and Shift+Tab", () => {
  const shown = [
    { key: "a", searchHit: false },
    { key: "b", searchHit: false },
    { key: "/x/hit", searchHit: true },
  ];
  it.each([
    ["a", 1, "b"],
    ["b", -1, "a"],
    ["a", -1, null],
    ["b", 0, null],
    // The next entry is a search hit: renaming ends.
    ["b", 1, null],
    ["gone", 1, null],
  ] as const)("from %s in direction %i: %s", (from, direction, want) => {
    expect(continueWith(shown, from, direction)).toBe(want);
  });
});
