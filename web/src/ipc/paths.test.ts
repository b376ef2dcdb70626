import { describe, expect, it } from "vitest";

import { archiveUri, displayPath, dragUris, entryUrl, fileUrl, isGvfs, PARENT } from "./paths";

const entry = (path: string, is_dir = false) => ({ path, name: path.split("/").pop()!, is_dir });

describe("paths", () => {
  it("display paths and asset addresses", () => {
    expect(PARENT).toBe("..");
    expect(displayPath("local:///home/u")).toBe("/home/u");
    expect(displayPath("ssh://host/srv")).toBe("ssh://host/srv");
    expect(fileUrl("/home/u/a picture #1.png")).toBe("asset://localhost/home/u/a%20picture%20%231.png");
    expect(entryUrl("local:///tmp/x.png")).toBe("asset://localhost/tmp/x.png");
    expect(entryUrl("ssh://host/x.png")).toBeNull();
  });

  it("archive addresses", () => {
    expect(archiveUri(entry("local:///a/Backup.ZIP"))).toBe("zip:///a/Backup.ZIP::/");
    expect(archiveUri(entry("local:///a/b.tar.gz"))).toBeNull();
    expect(archiveUri(entry("local:///a/c.zip", true))).toBeNull();
    expect(archiveUri(entry("ssh://h/c.zip"))).toBeNull();
  });

  it("GVfs locations", () => {
    expect(isGvfs("local:///run/user/1000/gvfs/smb-share:server=x/dir")).toBe(true);
    expect(isGvfs("local:///run/user/1000/gvfs/")).toBe(false);
    expect(isGvfs("local:///run/user/1000/gvfs")).toBe(false);
    expect(isGvfs("local:///run/user/abc/gvfs/x")).toBe(false);
  });

  it("drag addresses leave out what is not local", () => {
    expect(dragUris([{ path: "local:///a b/c" }, { path: "ssh://h/x" }, { path: "local:////srv/share/d" }])).toBe(
      "file:///a%20b/c\r\nfile://srv/share/d",
    );
  });
});
