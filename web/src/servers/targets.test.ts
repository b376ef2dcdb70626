import { describe, expect, it } from "vitest";

import {
  acceptsSshHost,
  ageText,
  colourForName,
  defaultLabel,
  forgetRecent,
  HASH_COLOURS,
  hostCheck,
  initialOf,
  isSafeTarget,
  kindName,
  locationLabel,
  longLocationLabel,
  nameAndParent,
  parseLocation,
  pastedKind,
  placeholderRootName,
  readFtpUrl,
  readS3Url,
  readSshAddress,
  recordRecent,
  refuseUnsafe,
  rootLocation,
  saveServer,
  scpForm,
  startLocation,
  startPathCheck,
  targetDescription,
  targetKind,
  targetOf,
  type RecentFolder,
  type SavedServer,
} from "./targets";

const KEY = "a".repeat(64);

describe("parsing locations", () => {
  it.each([
    ["local:///home/u", { kind: "local", path: "/home/u" }],
    ["/home/u", { kind: "local", path: "/home/u" }],
    ["zip:///tmp/a.zip::/x", { kind: "archive", location: "zip:///tmp/a.zip::/x", archive: "/tmp/a.zip", path: "/x" }],
    ["network:///", { kind: "virtual", location: "network:///" }],
    ["computer:///", { kind: "virtual", location: "computer:///" }],
    ["ssh://web", { kind: "server", scheme: "ssh", target: "web", path: "~" }],
    ["ssh://me@web:2222/~/src", { kind: "server", scheme: "ssh", target: "me@web:2222", path: "~/src" }],
    [`ftp://${KEY}/pub`, { kind: "server", scheme: "ftp", target: `ftp:${KEY}`, path: "/pub" }],
    [
      "gdrive://me@example.com/My Drive",
      { kind: "server", scheme: "gdrive", target: "gdrive:me@example.com", path: "/My Drive" },
    ],
    ["ssh:///nohost", { kind: "unknown", location: "ssh:///nohost" }],
    ["smb://share/x", { kind: "unknown", location: "smb://share/x" }],
  ])("%s", (location, parsed) => {
    expect(parseLocation(location)).toEqual(parsed);
  });

  it("names the server of a location", () => {
    expect(targetOf(`s3://${KEY}`)).toBe(`s3:${KEY}`);
    expect(targetOf("local:///x")).toBeNull();
    expect(targetOf("zip:///a.zip::/")).toBeNull();
  });
});

describe("kinds, labels and roots of targets", () => {
  it.each([
    // target, kind, default label, description, root, start location when nothing is saved
    [`ftp:${KEY}`, "ftp", "FTP / FTPS", "FTP / FTPS server", `ftp://${KEY}`, `ftp://${KEY}/`],
    [`s3:${KEY}`, "s3", "S3", "S3 bucket", `s3://${KEY}`, `s3://${KEY}/`],
    [`webdav:${KEY}`, "webdav", "WebDAV", "WebDAV server", `webdav://${KEY}`, `webdav://${KEY}/`],
    ["gdrive:me@x.org", "gdrive", "me@x.org", "me@x.org · Google Drive", "gdrive://me@x.org", "gdrive://me@x.org/My Drive"],
    ["web", "ssh", "web", "web · SSH / SFTP", "ssh://web", "ssh://web/~"],
  ])("%s", (target, kind, label, description, root, start) => {
    expect(targetKind(target)).toBe(kind);
    expect(defaultLabel(target)).toBe(label);
    expect(targetDescription(target)).toBe(description);
    expect(rootLocation(target)).toBe(root);
    expect(startLocation({ target, startPath: "" })).toBe(start);
  });

  it.each([
    // kind, its name, the root a server without a live session shows
    ["ssh", "SSH", "File System"],
    ["gdrive", "Google Drive", "Google Drive"],
    ["s3", "S3", "S3"],
    ["webdav", "WebDAV", "WebDAV"],
    ["ftp", "FTP / FTPS", "FTP / FTPS"],
  ] as const)("names the kind %s", (kind, name, root) => {
    expect(kindName(kind)).toBe(name);
    expect(placeholderRootName(kind)).toBe(root);
  });

  it("puts a saved name into the description as it is written", () => {
    expect(targetDescription("web", "a$&b $' {label}")).toBe("a$&b $' {label} · SSH / SFTP");
    expect(targetDescription("gdrive:me@x.org", "$1")).toBe("$1 · Google Drive");
  });

  it("a saved start path replaces the start folder", () => {
    expect(startLocation({ target: "web", startPath: "/srv/www" })).toBe("ssh://web/srv/www");
    expect(startLocation({ target: "web", startPath: "~/src" })).toBe("ssh://web/~/src");
  });

  it.each([
    ["ssh://web/srv", "Production", "Production › /srv"],
    ["ssh://other/srv", "other", "other › /srv"],
    ["zip:///a.zip::/x", "Archive", "Archive › zip:///a.zip::/x"],
    ["network:///", "Network", "Network › network:///"],
    ["local:///home", "This computer", "This computer › /home"],
  ])("label of %s", (location, label, long) => {
    const saved: SavedServer[] = [{ target: "web", name: "Production", kind: "ssh", startPath: "" }];
    expect(locationLabel(location, saved)).toBe(label);
    expect(longLocationLabel(location, saved)).toBe(long);
  });

  it.each([
    ["local:///", { name: "/", parent: null, host: null }],
    ["local:///home/u/", { name: "u", parent: "/home", host: null }],
    ["local:///home", { name: "home", parent: "/", host: null }],
    ["ssh://web/srv/www", { name: "www", parent: "/srv", host: "web" }],
  ])("name and parent of %s", (location, expected) => {
    expect(nameAndParent(location)).toEqual(expected);
  });
});

describe("colours and initials", () => {
  it.each([
    ["prod-db", "red"],
    ["staging-files", "orange"],
    ["My QA box", "orange"],
    ["dev.example", "green"],
    ["Live", "red"],
    ["production_staging", "orange"], // the orange words are looked at first
    ["products", null], // a word, not a part of one
  ])("%s", (name, colour) => {
    const got = colourForName(name);
    if (colour) expect(got).toBe(colour);
    else expect(HASH_COLOURS).toContain(got);
  });

  it("hashes other names to one stable colour of the eight", () => {
    // h = 7; h = h * 31 + code for "a" (97) → 314; 314 mod 8 = 2 → "cyan".
    expect(colourForName("a")).toBe("cyan");
    expect(colourForName("archive box")).toBe(colourForName("archive box"));
    const seen = new Set(Array.from({ length: 200 }, (_, i) => colourForName(`host${i}`)));
    expect(seen.size).toBe(8);
  });

  it.each([
    ["web", "W"],
    ["  _9lives", "9"],
    ["éclair", "É"],
    ["Ωmega", "Ω"],
    ["--", "?"],
    ["", "?"],
  ])("initial of %j", (name, initial) => {
    expect(initialOf(name)).toBe(initial);
  });
});

describe("reading addresses", () => {
  it.each([
    ["web", { host: "web", user: "", port: "", startPath: "" }],
    ["  ssh://me@web:2222/srv  ", { host: "web", user: "me", port: "2222", startPath: "/srv" }],
    ["me@[2001:db8::1]:2222/srv", { host: "[2001:db8::1]", user: "me", port: "2222", startPath: "/srv" }],
    ["[::1]", { host: "[::1]", user: "", port: "", startPath: "" }],
    ["a@b@web", { host: "web", user: "a@b", port: "", startPath: "" }],
  ])("ssh %j", (text, address) => {
    expect(readSshAddress(text)).toEqual(address);
  });

  const refused = { host: "", port: 21, username: "", security: "explicit", root: "" };
  it.each([
    ["ftp://files.example", { host: "files.example", port: 21, username: "", security: "plain", root: "" }],
    ["ftps://files.example/pub", { host: "files.example", port: 990, username: "", security: "implicit", root: "/pub" }],
    [
      "FTPES://j%20d:pw@files.example:2121/a%20b",
      { host: "files.example", port: 2121, username: "j d", security: "explicit", root: "/a b" },
    ],
    ["ftp://ana@files.example:2121/", { host: "files.example", port: 2121, username: "ana", security: "plain", root: "" }],
    ["ftps://files.example/", { host: "files.example", port: 990, username: "", security: "implicit", root: "" }],
    ["ftp://files.example//", { host: "files.example", port: 21, username: "", security: "plain", root: "" }],
    ["ftp://files.example/?x=1", refused],
    ["ftp://files.example/#top", refused],
    ["ftp:///pub", refused],
    ["ftp://files.example/a%0Ab", refused],
    ["ftp://files.example/%zz", refused],
    ["ftp://files.example:99999/", refused],
    ["http://files.example", refused],
  ])("ftp %j", (text, address) => {
    expect(readFtpUrl(text)).toEqual(address);
  });

  const defaults = { bucket: "", prefix: "", endpoint: "", region: "us-east-1" };
  it.each([
    ["s3://bucket/a/b/", { ...defaults, bucket: "bucket", prefix: "a/b" }],
    ["https://photos.s3.eu-west-1.amazonaws.com/2024/", { ...defaults, bucket: "photos", prefix: "2024", region: "eu-west-1" }],
    ["https://photos.s3.amazonaws.com", { ...defaults, bucket: "photos" }],
    ["https://s3.eu-central-1.amazonaws.com/photos/x", { ...defaults, bucket: "photos", prefix: "x", region: "eu-central-1" }],
    [
      "https://s3.us-west-004.backblazeb2.com/b/p",
      { bucket: "b", prefix: "p", endpoint: "https://s3.us-west-004.backblazeb2.com", region: "us-west-004" },
    ],
    [
      "https://acct.r2.cloudflarestorage.com/b",
      { bucket: "b", prefix: "", endpoint: "https://acct.r2.cloudflarestorage.com", region: "auto" },
    ],
    ["https://minio.lan:9000/b/p/q/", { bucket: "b", prefix: "p/q", endpoint: "https://minio.lan:9000", region: "us-east-1" }],
    ["https://user:pw@minio.lan/b", defaults],
    ["https://minio.lan/b?versions", defaults],
    ["not a url", defaults],
  ])("s3 %j", (text, address) => {
    expect(readS3Url(text)).toEqual(address);
  });

  it.each([
    ["\\\\nas\\share", "smb"],
    ["//nas/share", "smb"],
    ["smb://nas/share", "smb"],
    ["ftps://x", "ftp"],
    ["ftpes://x", "ftp"],
    ["gdrive://a", "gdrive"],
    ["s3://b", "s3"],
    ["davs://x", "webdav"],
    ["https://drive.google.com/drive/u/0", "gdrive"],
    ["https://docs.google.com/x", "gdrive"],
    ["https://b.s3.amazonaws.com", "s3"],
    ["https://x.r2.cloudflarestorage.com", "s3"],
    ["https://s3.eu-central-1.wasabisys.com/b", "s3"],
    ["https://ams3.digitaloceanspaces.com/b", "s3"],
    ["https://cloud.example/remote.php/dav", "webdav"],
    ["ssh://web", null],
    ["web", null],
  ])("kind of pasted %j", (text, kind) => {
    expect(pastedKind(text)).toBe(kind);
  });
});

describe("checks of typed fields", () => {
  it.each([
    ["web", true],
    ["me@web:2222", true],
    ["", false],
    [" web", false],
    ["-oProxyCommand=x", false],
    ["a b", false],
    ["a/b", false],
    ["a\u0007b", false],
    ["a\u00a0b", false],
  ])("host %j", (host, ok) => {
    expect(hostCheck(host)).toBe(ok);
  });

  it.each([
    ["", true],
    ["~", true],
    ["~/src", true],
    ["/srv", true],
    ["srv", false],
    ["~src", false],
    ["/a\nb", false],
  ])("start path %j", (path, ok) => {
    expect(startPathCheck(path)).toBe(ok);
  });

  it.each([
    ["web", true],
    ["ssh://me@web:22/srv", true],
    ["smb", false],
    ["ftp://x", false],
    ["-oProxyCommand=touch", false],
    ["-me@web", false], // a user beginning with "-" is read by ssh as an option
    ["me@-web", false],
    ["Production", false], // a known name
    ["SAVED", false], // a known target, compared without case
  ])("plain ssh host %j", (text, ok) => {
    expect(acceptsSshHost(text, [{ target: "saved", name: "Production" }])).toBe(ok);
  });

  it.each([
    ["web", true],
    ["me@web:2222", true],
    [`ftp:${KEY}`, true],
    ["-oProxyCommand=x", false],
    ["-l@web", false],
    ["me@-oProxyCommand=x", false],
    ["me@", false],
  ])("target %j is safe to hand to ssh: %s", (target, safe) => {
    expect(isSafeTarget(target)).toBe(safe);
    expect(refuseUnsafe(`ssh://${target}/x`) === null).toBe(safe || target.startsWith("ftp:"));
  });

  it("refuses unsafe targets with the core's sentence", () => {
    expect(refuseUnsafe("ssh://-oProxyCommand=x/")?.message).toBe(
      "“-oProxyCommand=x” is not a valid host: use a name from ~/.ssh/config or user@host[:port]",
    );
    expect(refuseUnsafe("local:///-x")).toBeNull();
  });

  it.each([
    ["ssh://web/srv/www", "web:/srv/www"],
    ["ssh://web/~/src", "web:~/src"],
    ["ssh://web/~", "web:~"],
    ["ssh://me@web:2222/~/src", "scp://me@web:2222/src"],
    ["ssh://me@web:2222/~", "scp://me@web:2222/"],
    ["ssh://web:2222/srv", "scp://web:2222//srv"],
    ["local:///x", null],
  ])("scp form of %s", (location, form) => {
    expect(scpForm(location)).toBe(form);
  });
});

describe("saved and recent lists", () => {
  const s = (target: string, name = target): SavedServer => ({ target, name, kind: "ssh", startPath: "" });

  it("replaces a saved server in place and drops duplicates of the new target", () => {
    const list = [s("a"), s("b"), s("c")];
    expect(saveServer(list, s("b2"), "b").map((x) => x.target)).toEqual(["a", "b2", "c"]);
    expect(saveServer(list, s("d")).map((x) => x.target)).toEqual(["a", "b", "c", "d"]);
    expect(saveServer(list, s("c", "renamed")).map((x) => x.name)).toEqual(["a", "b", "renamed"]);
    expect(saveServer(list, s("a"), "c").map((x) => x.target)).toEqual(["b", "a"]);
  });

  it("records recent folders first, once per server, at most 20", () => {
    let recent: readonly RecentFolder[] = [];
    recent = recordRecent(recent, "local:///x");
    expect(recent).toEqual([]);
    recent = recordRecent(recent, "ssh://web/a");
    recent = recordRecent(recent, "ssh://db/b");
    recent = recordRecent(recent, "ssh://web/c");
    expect(recent).toEqual([
      { target: "web", path: "ssh://web/c" },
      { target: "db", path: "ssh://db/b" },
    ]);
    expect(recordRecent(recent, "ssh://web/c")).toBe(recent);
    for (let i = 0; i < 30; i += 1) recent = recordRecent(recent, `ssh://h${i}/`);
    expect(recent).toHaveLength(20);
    expect(recent[0].target).toBe("h29");
    expect(forgetRecent(recent, "h29").some((r) => r.target === "h29")).toBe(false);
  });
});

describe("age of a listing", () => {
  it.each([
    [0, "last loaded just now"],
    [59_999, "last loaded just now"],
    [60_000, "last loaded 1 min ago"],
    [59 * 60_000, "last loaded 59 min ago"],
    [60 * 60_000, "last loaded 1 hr ago"],
    [24 * 3_600_000 - 1, "last loaded 23 hr ago"],
    [3 * 86_400_000, "last loaded 3 d ago"],
  ])("%d ms", (ms, text) => {
    expect(ageText(ms)).toBe(text);
  });
});
