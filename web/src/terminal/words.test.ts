import { describe, expect, it } from "vitest";

import {
  bytesOfText,
  cdCommand,
  dropOnTerminal,
  displayFolder,
  insertedPaths,
  parseFolderReport,
  reportMatches,
  shellQuote,
  terminalPathOf,
  textOfBinary,
} from "./words";

describe("shell words", () => {
  it.each([
    ["my file.txt", "'my file.txt'"],
    ["it's", "'it'\\''s'"],
    ["~/notes", "~/notes"],
    ["~/my notes", "~/'my notes'"],
    ["~", "~"],
    ["/srv/a-b_c.d@e:f,g=h%+", "/srv/a-b_c.d@e:f,g=h%+"],
    ["", ""],
    ["$HOME", "'$HOME'"],
  ])("quotes %j as %j", (word, quoted) => expect(shellQuote(word)).toBe(quoted));

  it("writes the command texts", () => {
    expect(cdCommand("/home/u/it's here")).toBe("cd -- '/home/u/it'\\''s here'\r");
    expect(insertedPaths(["/a b", "/c"])).toBe("'/a b' /c ");
  });
});

describe("terminal paths", () => {
  it.each([
    ["local:///home/u/a b", "local:///home/u", "/home/u/a b"],
    ["ssh://h/etc/x", "local:///home/u", null],
    ["ssh://h/~/src", "ssh://h/~", "~/src"],
    ["ssh://h/~", "ssh://h/srv", "~"],
    ["ssh://h", "ssh://h/srv", "~"],
    ["ssh://other/etc", "ssh://h/srv", null],
    ["local:///etc", "ssh://h/srv", null],
  ])("%s in a terminal at %s is %j", (location, folder, path) => expect(terminalPathOf(location, folder)).toBe(path));

  it("shows folders short", () => {
    expect(displayFolder("local:///home/u/src", "local:///home/u")).toBe("~/src");
    expect(displayFolder("local:///home/u", "/home/u")).toBe("~");
    expect(displayFolder("local:///home/uv", "/home/u")).toBe("/home/uv");
    expect(displayFolder("ssh://h/~/src", null)).toBe("h:~/src");
  });
});

describe("folder reports", () => {
  it("reads OSC 7 reports", () => {
    expect(parseFolderReport("file://localhost/home/u/src", null)).toEqual({ host: "", location: "local:///home/u/src" });
    expect(parseFolderReport("file://Box/home/u/a%20b", null)).toEqual({ host: "box", location: "local:///home/u/a b" });
    expect(parseFolderReport("file://h/srv/www", "h")).toEqual({ host: "h", location: "ssh://h/srv/www" });
    expect(parseFolderReport("kitty-shell-cwd://h/a%20b", null)).toEqual({ host: "h", location: "local:///a%20b" });
    expect(parseFolderReport("file://h/bad%0Aname", null)).toBeNull();
    expect(parseFolderReport("file://h", null)).toBeNull();
    expect(parseFolderReport("file://h/%E0%A4%A", null)).toBeNull();
  });
  it("matches hosts", () => {
    expect(reportMatches(null, "a")).toBe(true);
    expect(reportMatches("a", "")).toBe(true);
    expect(reportMatches("a", "a")).toBe(true);
    expect(reportMatches("a", "b")).toBe(false);
  });
});

describe("bytes", () => {
  it("turns the core's text form back into the bytes", () => {
    expect([...bytesOfText("aé")]).toEqual([0x61, 0xc3, 0xa9]);
    expect([...bytesOfText("a\u{10FFFF}\u{10FFC3}")]).toEqual([0x61, 0xff, 0xc3]);
    expect(textOfBinary("a\x9b")).toBe("a\u{10FF9B}");
  });
});

describe("drops on a terminal", () => {
  it("inserts the paths of this machine and tells what was left out", () => {
    expect(dropOnTerminal(["local:///a/x y", "local:///b", "ssh://h/etc/z"], [], "local:///home")).toEqual({
      text: "'/a/x y' /b ",
      notice: { title: "1 item left out", message: "Only files on this computer have paths in this terminal." },
    });
    expect(dropOnTerminal(["ssh://g/etc/z"], ["/tmp/f"], "ssh://h/~")).toEqual({
      text: null,
      notice: { title: "Nothing to insert", message: "Only files on h have paths in this terminal." },
    });
    expect(dropOnTerminal(["ssh://h/~/notes"], [], "ssh://h/srv")).toEqual({ text: "~/notes ", notice: null });
    expect(dropOnTerminal([], ["/tmp/it's"], "local:///")).toEqual({ text: "'/tmp/it'\\''s' ", notice: null });
  });

  it("never types a name that would act as keys of the line editor", () => {
    // Ctrl+C would drop the line and the carriage return run what follows it.
    const hostile = "local:///tmp/a\u0003rm -rf ~\r";
    expect(dropOnTerminal([hostile, "local:///tmp/ok"], [], "local:///")).toEqual({
      text: "/tmp/ok ",
      notice: { title: "1 item left out", message: "Names holding control characters cannot be typed into a terminal." },
    });
    expect(dropOnTerminal([], ["/tmp/tab\there"], "local:///").text).toBeNull();
    expect(dropOnTerminal([hostile, "ssh://h/x"], [], "local:///").notice).toEqual({
      title: "Nothing to insert",
      message: "Only files on this computer have paths in this terminal.",
    });
  });
});
