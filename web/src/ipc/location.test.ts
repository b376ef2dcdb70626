import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

import {
  archiveLocation,
  displayPath,
  isLocal,
  localLocation,
  localPath,
  parseLocation,
  sshLocation,
  targetOf,
  type ParsedLocation,
} from "./location";

// The table the core's tests read as well.
interface Case {
  text: string;
  kind?: string;
  server?: string;
  path?: string;
  archive?: string;
  error?: string;
}
const table = JSON.parse(readFileSync(new URL("../../../tests/locations.json", import.meta.url), "utf8")) as {
  cases: Case[];
};

// A parsed location in the table's terms; a text the core refuses reads as { error: true }.
function inTableTerms(p: ParsedLocation): object {
  switch (p.kind) {
    case "local":
      return { kind: "local", path: p.path };
    case "server":
      return p.refused ? { error: true } : { kind: p.scheme, server: p.target, path: p.path };
    case "archive":
      return p.refused ? { error: true } : { kind: "archive", archive: p.archive, path: p.path };
    default:
      return { error: true };
  }
}

describe("locations", () => {
  it.each(table.cases.map((c) => [c.text, c] as const))("%j reads as the core reads it", (text, c) => {
    const expected =
      c.error !== undefined ? { error: true } : { kind: c.kind, server: c.server, path: c.path, archive: c.archive };
    expect(inTableTerms(parseLocation(text))).toEqual(expected);
  });

  it("the page's own locations are neither local nor refused", () => {
    expect(parseLocation("computer:///")).toEqual({ kind: "virtual", location: "computer:///" });
    expect(parseLocation("recycle-bin:///x")).toEqual({ kind: "virtual", location: "recycle-bin:///x" });
  });

  it("a refused server location still names its server", () => {
    expect(targetOf("ssh://-oProxyCommand=x/")).toBe("-oProxyCommand=x");
    expect(targetOf("ftp://h/pub")).toBe("ftp:h");
    expect(targetOf("zip:///a.zip::/")).toBeNull();
  });

  it("builds the locations it reads", () => {
    for (const path of ["", "/", "/home/u", "docs"]) {
      expect(localLocation(path)).toBe(`local://${path}`);
      expect(isLocal(localLocation(path))).toBe(true);
      expect(localPath(localLocation(path))).toBe(path);
      expect(parseLocation(localLocation(path))).toEqual({ kind: "local", path });
    }
    expect(localPath("ssh://h/x")).toBeNull();
    expect(displayPath("local:///a b")).toBe("/a b");
    expect(displayPath("ssh://h/x")).toBe("ssh://h/x");
    expect(parseLocation(sshLocation("h", "/~/src"))).toMatchObject({ target: "h", path: "~/src" });
    expect(parseLocation(archiveLocation("/a/b.zip"))).toMatchObject({ archive: "/a/b.zip", path: "/" });
    expect(archiveLocation("/a/b.zip", "/x")).toBe("zip:///a/b.zip::/x");
  });
});
