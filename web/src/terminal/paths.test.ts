import { describe, expect, it } from "vitest";

import { findPaths, resolvePath } from "./paths";

const shown = (line: string) => findPaths(line).map((f) => [line.slice(f.start, f.end), f.candidates, f.strong]);

describe("paths in output", () => {
  it("finds quoted and bare paths, without line and column", () => {
    expect(shown("see 'src/main.c:12:5'.")).toEqual([
      ["see", ["see"], false],
      ["src/main.c", ["src/main.c"], true],
    ]);
    expect(shown("x=./build/out")).toEqual([["./build/out", ["./build/out"], true]]);
    expect(shown("error at src/main.c:12:5: oops")).toEqual([
      ["error", ["error"], false],
      ["at", ["at"], false],
      ["src/main.c", ["src/main.c"], true],
      ["oops", ["oops"], false],
    ]);
    expect(shown("--- a/lib/x.c")).toEqual([["a/lib/x.c", ["a/lib/x.c", "lib/x.c"], true]]);
    expect(shown("open https://example.org/x now")).toEqual([
      ["open", ["open"], false],
      ["now", ["now"], false],
    ]);
    expect(shown("notes.txt and ..")).toEqual([
      ["notes.txt", ["notes.txt"], true],
      ["and", ["and"], false],
      ["..", [".."], false],
    ]);
  });
});

describe("resolving printed paths", () => {
  it.each([
    ["../etc", "ssh://h/~", null],
    ["/etc/hosts", "ssh://h/~", "ssh://h/etc/hosts"],
    ["../x", "ssh://h/srv/app", "ssh://h/srv/x"],
    ["~/a/../b", "ssh://h/srv", "ssh://h/~/b"],
    ["~/..", "ssh://h/srv", null],
    ["~bob/x", "local:///tmp", null],
    ["src/./a.c", "local:///home/u/p", "local:///home/u/p/src/a.c"],
    ["~/n.txt", "local:///tmp", "local:///home/u/n.txt"],
    ["../../../../x", "local:///a", "local:///x"],
  ])("%s in %s is %j", (path, folder, location) => expect(resolvePath(path, folder, "/home/u")).toBe(location));
  it("needs the home folder for ~", () => expect(resolvePath("~/x", "local:///", null)).toBeNull());
});
