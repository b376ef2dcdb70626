import { describe, expect, it } from "vitest";

import type { FileMeta } from "../ipc/commands.gen";
import { canExtract, extractChoice, holdingFolder } from "./model";
import {
  barShares,
  browserEntries,
  cleanReadme,
  contentsLocation,
  countsLine,
  crumbs,
  kindGroups,
  measuredText,
  moreNote,
  projectsOf,
  showsPictures,
  singleTopFolder,
  summarise,
  unpackedText,
} from "./summary";

const meta = (name: string, patch: Partial<FileMeta> = {}): FileMeta => ({
  name,
  path: `zip:///t/a.zip::/${name}`,
  is_dir: false,
  is_symlink: false,
  hidden: name.startsWith("."),
  size: 10,
  modified: 0,
  mode: null,
  child_count: null,
  ...patch,
});
const dir = (name: string) => meta(name, { is_dir: true, size: 0 });

describe("the summary of a folder or an archive", () => {
  it("lists local archives inside them and folders at their own path", () => {
    const at = (name: string, is_dir = false, path = `local:///t/${name}`) => contentsLocation({ name, is_dir, path });
    expect(at("A.TAR.GZ")).toBe("zip:///t/A.TAR.GZ::/");
    expect(at("docs", true)).toBe("local:///t/docs");
    expect(at("notes.txt")).toBeNull();
    expect(at("a.zip", false, "sftp://h/a.zip")).toBeNull();
  });

  it("summarises an archive of one folder (beside __MACOSX and hidden entries) inside that folder", () => {
    expect(singleTopFolder([dir("project"), dir("__MACOSX"), meta(".DS_Store")])?.name).toBe("project");
    expect(singleTopFolder([dir("project"), meta("extra.txt")])).toBeNull();
    expect(singleTopFolder([meta("only.txt")])).toBeNull();
    const s = summarise("zip:///t/a.zip::/", "zip:///t/a.zip::/project", "project", [dir("src"), meta("x.c")], true, false);
    expect(countsLine(s)).toBe("In project/ \u00b7 1 folder \u00b7 1 file");
  });

  it("counts hidden entries apart when they are not shown, and names empty places", () => {
    const listing = [meta(".env"), meta(".git", { is_dir: true }), meta("a.txt"), meta("b.txt")];
    const hiddenOut = summarise("p", "p", null, listing, false, false);
    expect([hiddenOut.files, hiddenOut.dirs, hiddenOut.hidden]).toEqual([2, 0, 2]);
    expect(countsLine(hiddenOut)).toBe("2 files \u00b7 2 hidden");
    // Projects look at hidden entries too.
    expect(hiddenOut.projects).toEqual(["Git repository"]);
    expect(countsLine(summarise("p", "p", null, [meta(".env")], false, false))).toBe("Nothing here yet \u2014 1 hidden item.");
    expect(countsLine(summarise("p", "p", null, [], true, false))).toBe("Empty archive");
    expect(summarise("p", "p", null, [meta("one.txt")], true, false).single?.name).toBe("one.txt");
    expect(summarise("p", "p", null, [meta("one.txt")], false, false).single).toBeNull();
  });

  it("keeps five kind groups by size and merges the rest into Other", () => {
    const names = ["a.png", "b.mp4", "c.mp3", "d.pdf", "e.zip", "f.rs", "g.txt", "h.ttf"];
    const files = names.map((n, i) => meta(n, { size: (names.length - i) * 100 }));
    const groups = kindGroups(files);
    expect(groups.map((g) => g.label)).toEqual(["Images", "Videos", "Audio", "PDFs", "Archives", "Other"]);
    expect(groups.at(-1)).toMatchObject({ count: 3, bytes: 300 + 200 + 100 });
    // Empty files share the bar by count.
    expect(barShares(kindGroups([meta("a.png", { size: 0 }), meta("b.png", { size: 0 }), meta("c.txt", { size: 0 })]))).toEqual([
      2 / 3,
      1 / 3,
    ]);
  });

  it("picks the newest four pictures and the first README", () => {
    const s = summarise(
      "p",
      "p",
      null,
      [1, 2, 3, 4, 5].map((i) => meta(`p${i}.jpg`, { modified: i })).concat([meta("README.md"), meta("readme.txt")]),
      false,
      false,
    );
    expect(s.images.map((i) => i.name)).toEqual(["p5.jpg", "p4.jpg", "p3.jpg", "p2.jpg"]);
    expect(s.readme?.name).toBe("README.md");
  });

  it("names the kinds of project in a fixed order", () => {
    const names = ["compose.yaml", "App.csproj", "CMakeLists.txt", "go.mod", "package.json", ".obsidian", "Pipfile"];
    expect(projectsOf(names.map((n) => meta(n)))).toEqual([
      "Node.js",
      "Python",
      "Go",
      ".NET",
      "CMake",
      "Docker",
      "Obsidian vault",
    ]);
    expect(projectsOf([meta("Compose.yml"), meta("docker-compose.yml")])).toEqual(["Docker"]);
  });

  it("cleans a README down to its text", () => {
    const text = [
      "[![CI](https://ci/badge.svg)](https://ci)",
      "![logo](logo.png)",
      "<!-- hidden -->",
      "# Title",
      "",
      "",
      "",
      "Some **bold** and `code`, see [the docs](https://docs).",
      "- one",
      "* two",
      "<p align=center>centred</p>",
    ].join("\n");
    expect(cleanReadme(text)).toBe("Title\n\nSome bold and code, see the docs.\n\u2022 one\n\u2022 two\ncentred");
    expect(cleanReadme("x".repeat(2000))).toHaveLength(900);
    expect(cleanReadme("![only](a.png)\n<!-- c -->")).toBe("");
  });

  it("writes measured totals and the unpacked ratio", () => {
    expect(measuredText({ bytes: 2048, files: 3, dirs: 1, partial: true })).toEqual({
      size: "At least 2.0 kB",
      aside: "3 files, 1 folder",
    });
    expect(measuredText({ bytes: 0, files: 1, dirs: 0, partial: false }).aside).toBe("1 file");
    expect(unpackedText({ bytes: 3000, files: 2, dirs: 0, partial: false }, 1000).aside).toBe(
      "2 files \u00b7 3.0\u00d7 compressed",
    );
    expect(unpackedText({ bytes: 1050, files: 2, dirs: 0, partial: false }, 1000).aside).toBe("2 files \u00b7 barely compressed");
    expect(unpackedText({ bytes: 1050, files: 2, dirs: 0, partial: true }, 1000)).toEqual({
      size: "over 1.1 kB",
      aside: "at least 2 files",
    });
  });
});

describe("the contents browser", () => {
  it("shows the newest pictures only at the root of a place of mostly pictures without a project", () => {
    const of = (names: string[], at = "zip:///t/a.zip::/") =>
      summarise(
        at,
        at,
        null,
        names.map((n) => meta(n)),
        false,
        false,
      );
    const three = of(["a.png", "b.jpg", "c.gif", ...Array.from({ length: 20 }, (_, i) => `t${i}.txt`)]);
    expect(showsPictures(three, true, true)).toBe(true);
    expect(showsPictures(three, false, true)).toBe(false);
    expect(showsPictures(three, true, false)).toBe(false);
    expect(showsPictures(of(["a.png", "b.txt", "c.txt"]), true, true)).toBe(true);
    expect(showsPictures(of(["a.png", "b.txt", "c.txt", "d.txt"]), true, true)).toBe(false);
    expect(showsPictures(of(["a.png", "b.png", "c.png", "package.json"]), true, true)).toBe(false);
    // Only on this computer, inside archives and in the virtual places: a server's pictures show no strip.
    const pictures = ["a.png", "b.png", "c.png"];
    expect(showsPictures(of(pictures, "local:///home/ann/pics"), true, true)).toBe(true);
    expect(showsPictures(of(pictures, "ssh://host/pics"), true, true)).toBe(false);
    expect(showsPictures(of(pictures, "s3://bucket/pics"), true, true)).toBe(false);
  });

  it("lists folders first in natural order, hidden entries only when shown", () => {
    const listing = [meta("file10"), meta("file9"), dir("b"), meta(".h"), dir("A")];
    expect(browserEntries(listing, false).map((e) => e.name)).toEqual(["A", "b", "file9", "file10"]);
    expect(browserEntries(listing, true)).toHaveLength(5);
    expect(moreNote(1500)).toBe("500 more items not shown");
    expect(moreNote(1001)).toBe("1 more item not shown");
    expect(moreNote(1000)).toBeNull();
  });

  it("shortens a long crumb trail to the first, a step up, and the last", () => {
    expect(crumbs("a.zip", [{ name: "src", path: "x" }])).toEqual([
      { kind: "crumb", name: "a.zip", level: 0 },
      { kind: "crumb", name: "src", level: 1 },
    ]);
    const long = crumbs("a.zip", [
      { name: "src", path: "1" },
      { name: "lib", path: "2" },
      { name: "deep", path: "3" },
    ]);
    expect(long).toEqual([
      { kind: "crumb", name: "a.zip", level: 0 },
      { kind: "more", hidden: ["src", "lib"], up: "Up to lib", level: 2 },
      { kind: "crumb", name: "deep", level: 3 },
    ]);
  });
});

describe("the Extract To dialog", () => {
  it("starts in the archive's folder and passes the trimmed destination and mode", () => {
    expect(holdingFolder("local:///home/u/a.zip")).toBe("/home/u");
    expect(holdingFolder("local:///a.zip")).toBe("/");
    expect(canExtract({ destination: "   ", perArchive: true })).toBe(false);
    expect(extractChoice({ destination: " /srv/out ", perArchive: true })).toEqual({ destination: "/srv/out", mode: "folder" });
    expect(extractChoice({ destination: "/srv", perArchive: false }).mode).toBe("here");
  });
});
