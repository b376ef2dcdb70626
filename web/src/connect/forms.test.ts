import { describe, expect, it } from "vitest";

import { webdavAddress, providerOf, r2AccountOf, s3Endpoint, plainWebdav } from "./connectionPresets";
import {
  checkS3,
  checkSsh,
  checkWebdav,
  driveEntryName,
  FTP_SECURITIES,
  ftpStart,
  ftpUrlHasPassword,
  ftpValid,
  onlyAppearance,
  pastedSshAddress,
  s3Secrets,
  s3Start,
  saveOrReplace,
  signInMessage,
  withProvider,
  withSecurity,
  webdavDisplayName,
  type FtpFields,
  type S3Fields,
} from "./forms";
import type { SavedServer } from "../servers/targets";

describe("the SSH form", () => {
  it.each([
    // host field, user, port, folder -> target, valid, which errors
    [{ host: "example.com", user: "", port: "", folder: "" }, "example.com", []],
    [{ host: "ana@example.com:2222/srv", user: "", port: "", folder: "" }, "ana@example.com:2222", []],
    [{ host: "ana@example.com:2222", user: "bo", port: "22", folder: "" }, "bo@example.com:22", []],
    [{ host: "ssh://[::1]:2200/data", user: "", port: "", folder: "" }, "[::1]:2200", []],
    [{ host: "my host", user: "", port: "", folder: "" }, "my host", ["host"]],
    [{ host: "", user: "", port: "", folder: "" }, "", ["host"]],
    [{ host: "-oProxyCommand=x", user: "", port: "", folder: "" }, "-oProxyCommand=x", ["host"]],
    [{ host: "example.com", user: "-oX", port: "", folder: "" }, "-oX@example.com", ["host"]],
    [{ host: "example.com", user: "a@b", port: "", folder: "" }, "a@b@example.com", ["host"]],
    [{ host: "sftp://example.com", user: "", port: "", folder: "" }, "sftp", ["host"]],
    [{ host: "example.com", user: "", port: "0", folder: "" }, "example.com:0", ["port"]],
    [{ host: "example.com", user: "", port: "65536", folder: "" }, "example.com:65536", ["port"]],
    [{ host: "example.com", user: "", port: "", folder: "srv" }, "example.com", ["folder"]],
    [{ host: "example.com", user: "", port: "", folder: "~/work" }, "example.com", []],
    [{ host: "example.com", user: "", port: "", folder: "/a\u0007b" }, "example.com", ["folder"]],
  ])("%j -> %s %j", (fields, target, errors) => {
    const c = checkSsh(fields);
    expect(c.target).toBe(target);
    const got = [c.host && "host", c.port && "port", c.folderError && "folder"].filter(Boolean);
    expect(got).toEqual(errors);
    expect(c.valid).toBe(errors.length === 0);
  });

  it("takes the starting folder from the host field unless the field has one", () => {
    expect(checkSsh({ host: "h:22/srv/www", user: "", port: "", folder: "" }).folder).toBe("/srv/www");
    expect(checkSsh({ host: "h:22/srv/www", user: "", port: "", folder: "~" }).folder).toBe("~");
  });

  it.each([
    ["ssh://host", true],
    ["ana@host", true],
    ["host:2222", true],
    ["[::1]:22", true],
    ["fe80::1", false],
    ["host", false],
    ["host:", false],
  ])("pasting %s reads an address: %s", (text, read) => {
    expect(pastedSshAddress(text)).toBe(read);
  });
});

const ftp = (over: Partial<FtpFields> = {}): FtpFields => ({
  security: "explicit",
  host: "ftp.example.com",
  port: "21",
  root: "",
  username: "ana",
  password: "secret",
  ...over,
});

describe("the FTP form", () => {
  it.each([
    [{}, true],
    [{ host: "  ftp.example.com  " }, true],
    [{ host: "" }, false],
    [{ host: "a b" }, false],
    [{ host: "a/b" }, false],
    [{ host: "ana@host" }, false],
    [{ host: "h?x" }, false],
    [{ host: "h#x" }, false],
    [{ host: "h\\x" }, false],
    [{ port: "0" }, false],
    [{ port: "65535" }, true],
    [{ port: "65536" }, false],
    [{ port: "21a" }, false],
    [{ username: "" }, false],
    [{ username: "ana\u0000" }, false],
    [{ password: "pa\nss" }, false],
    [{ password: "" }, true],
    [{ root: "/pub/files" }, true],
    [{ root: "pub" }, false],
    [{ root: "/pub\\x" }, false],
    [{ root: "/pub\u0085" }, false],
  ])("%j is valid: %s", (over, valid) => {
    expect(ftpValid(ftp(over as Partial<FtpFields>))).toBe(valid);
  });

  it.each([
    ["explicit", "21", "implicit", "990"],
    ["explicit", "2121", "implicit", "2121"],
    ["implicit", "990", "plain", "21"],
    ["implicit", "990", "explicit", "21"],
    ["plain", "21", "implicit", "990"],
    ["plain", "990", "explicit", "990"],
  ] as const)("security %s with port %s changed to %s gives port %s", (from, port, to, want) => {
    expect(withSecurity(ftp({ security: from, port }), to).port).toBe(want);
  });

  it("starts from a pasted URL without its password", () => {
    expect(ftpStart("ftp://files.example.com/pub")).toMatchObject({
      security: "plain",
      port: "21",
      host: "files.example.com",
      root: "/pub",
      password: "",
    });
    expect(ftpStart("ftps://ana:pw@h")).toMatchObject({ security: "implicit", port: "990", username: "ana", password: "" });
    expect(ftpStart("")).toMatchObject({ security: "explicit", port: "21", host: "" });
    expect(ftpUrlHasPassword("ftp://ana:pw@h/x")).toBe(true);
    expect(ftpUrlHasPassword("ftp://ana@h/x")).toBe(false);
    expect(ftpUrlHasPassword("ftp://h/a:b@c")).toBe(false);
  });

  it("offers the three securities in order", () => {
    expect(FTP_SECURITIES.map((s) => s.label)).toEqual(["Explicit TLS (FTPS)", "Implicit TLS (FTPS)", "Plain FTP"]);
  });
});

const s3 = (over: Partial<S3Fields> = {}): S3Fields => ({
  provider: "aws",
  accountId: "",
  bucket: "my-bucket",
  region: "us-east-1",
  endpoint: "",
  prefix: "",
  accessKey: "AKIA123",
  secretKey: "s",
  temporary: false,
  sessionToken: "",
  ...over,
});
const NEW = { editing: false, recovery: false, wasTemporary: false };
const EDIT = { editing: true, recovery: false, wasTemporary: false };
const EDIT_TEMP = { editing: true, recovery: false, wasTemporary: true };
const RECOVERY = { editing: true, recovery: true, wasTemporary: true };
const ACCOUNT = "0123456789ABCDEF0123456789abcdef";

describe("the S3 form", () => {
  it.each([
    [{}, NEW, null],
    [{ bucket: "ab" }, NEW, "fields"],
    [{ bucket: "a".repeat(63) }, NEW, null],
    [{ bucket: "a".repeat(64) }, NEW, "fields"],
    [{ bucket: "My-Bucket" }, NEW, "fields"],
    [{ bucket: "-bucket" }, NEW, "fields"],
    [{ bucket: "my..bucket" }, NEW, "fields"],
    [{ bucket: "my.bucket" }, NEW, null],
    [{ region: "us_east" }, NEW, "fields"],
    [{ accessKey: "" }, NEW, "fields"],
    [{ accessKey: "AK IA" }, NEW, "fields"],
    [{ accessKey: "AK/IA" }, NEW, "fields"],
    [{ secretKey: "" }, NEW, "fields"],
    [{ secretKey: "" }, EDIT, null],
    [{ secretKey: "" }, RECOVERY, "fields"],
    [{ temporary: true }, NEW, "fields"],
    [{ temporary: true, sessionToken: "t" }, NEW, null],
    [{ temporary: true, secretKey: "" }, EDIT_TEMP, null],
    [{ temporary: true, secretKey: "" }, EDIT, "fields"],
    [{ provider: "other", endpoint: "" }, NEW, "missing"],
    [{ provider: "minio", endpoint: "https://minio.example.com:9000" }, NEW, null],
    [{ provider: "other", endpoint: "https://u:p@s3.example.com" }, NEW, "endpoint"],
    [{ provider: "other", endpoint: "https://s3.example.com/?x" }, NEW, "endpoint"],
    [{ provider: "other", endpoint: "https://s3.example.com/#x" }, NEW, "endpoint"],
    [{ provider: "other", endpoint: "ftp://s3.example.com" }, NEW, "endpoint"],
    [{ provider: "aws", endpoint: "s3.example.com" }, NEW, "endpoint"],
    [{ provider: "r2", accountId: "abc" }, NEW, "account"],
    [{ provider: "r2", accountId: ACCOUNT, region: "" }, NEW, null],
    [{ provider: "b2", region: "us-west-004" }, NEW, null],
    [{ provider: "b2", region: "uswest" }, NEW, "region"],
  ])("%j (%j) fails with %s", (over, state, want) => {
    const c = checkS3(s3(over as Partial<S3Fields>), state);
    const kinds: Record<string, RegExp> = {
      fields: /^S3: enter a bucket name/,
      endpoint: /^S3: enter an HTTP\(S\) endpoint/,
      missing: /^Enter your provider’s S3 API endpoint/,
      account: /^Enter the 32-character account ID/,
      region: /^Enter the region from your Backblaze/,
    };
    if (want === null) expect(c.ok).toBe(true);
    else expect(c.ok ? "ok" : c.error).toMatch(kinds[want]);
  });

  it("builds the R2 and B2 endpoints and trims what it sends", () => {
    const r2 = checkS3(s3({ provider: "r2", accountId: ACCOUNT, bucket: " b1b " }), NEW);
    expect(r2).toEqual({
      ok: true,
      connection: {
        endpoint: `https://${ACCOUNT.toLowerCase()}.r2.cloudflarestorage.com`,
        bucket: "b1b",
        region: "auto",
        prefix: "",
        access_key: "AKIA123",
      },
    });
    expect(s3Endpoint("b2", { endpoint: "", accountId: "", region: "eu-central-003" })).toEqual({
      ok: true,
      value: "https://s3.eu-central-003.backblazeb2.com",
    });
    const prefix = checkS3(s3({ prefix: " /a/b " }), NEW);
    expect(prefix.ok && prefix.connection.prefix).toBe(" /a/b ");
  });

  it.each([
    // fields, state -> secretKey, sessionToken
    [{ secretKey: "s" }, NEW, "s", ""],
    [{ secretKey: "" }, EDIT, null, ""],
    [{ secretKey: "", temporary: true, sessionToken: "" }, EDIT_TEMP, null, null],
    [{ secretKey: "", temporary: true, sessionToken: "t2" }, EDIT_TEMP, null, "t2"],
    [{ secretKey: "n", temporary: true, sessionToken: "t" }, NEW, "n", "t"],
    [{ secretKey: "n", temporary: false }, EDIT_TEMP, "n", ""],
  ])("secrets of %j (%j)", (over, state, secretKey, sessionToken) => {
    expect(s3Secrets(s3(over), state)).toEqual({ secretKey, sessionToken });
  });

  it("starts from a pasted URL and presets the provider", () => {
    expect(s3Start("s3://bucket/a/b/")).toMatchObject({ provider: "aws", bucket: "bucket", prefix: "a/b", region: "us-east-1" });
    expect(s3Start(`https://${ACCOUNT.toLowerCase()}.r2.cloudflarestorage.com/b/p`)).toMatchObject({
      provider: "r2",
      accountId: ACCOUNT.toLowerCase(),
      bucket: "b",
      region: "auto",
    });
    expect(s3Start("https://s3.us-west-004.backblazeb2.com/b")).toMatchObject({ provider: "b2", region: "us-west-004" });
    expect(s3Start("https://minio.example.com:9000/b")).toMatchObject({
      provider: "other",
      endpoint: "https://minio.example.com:9000",
    });
    expect(providerOf("")).toBe("aws");
    expect(r2AccountOf("https://x.y.r2.cloudflarestorage.com")).toBe("");
  });

  it.each([
    ["r2", "auto"],
    ["b2", ""],
    ["minio", "us-east-1"],
    ["aws", "us-east-1"],
  ] as const)("picking %s empties the endpoint and sets the region to %j", (provider, region) => {
    expect(withProvider(s3({ endpoint: "https://x", accountId: ACCOUNT, region: "eu-west-1" }), provider)).toMatchObject({
      provider,
      endpoint: "",
      accountId: "",
      region,
    });
  });
});

describe("the WebDAV address", () => {
  it.each([
    ["nextcloud", "https://cloud.example.com/", "ana", "https://cloud.example.com/remote.php/dav/files/ana/"],
    ["nextcloud", "https://cloud.example.com/nc", "ana maria", "https://cloud.example.com/nc/remote.php/dav/files/ana%20maria/"],
    ["owncloud", "https://oc.example.com//", "", "https://oc.example.com/remote.php/webdav/"],
    ["nextcloud", "davs://cloud.example.com", "ana", "https://cloud.example.com/remote.php/dav/files/ana/"],
    ["webdav", "WebDAV://nas.local/share", "", "http://nas.local/share"],
    ["webdav", " https://nas.local/dav/ ", "", "https://nas.local/dav/"],
    ["nextcloud", "https://c.example.com/remote.php/dav/files/bo", "ana", "https://c.example.com/remote.php/dav/files/bo"],
    ["owncloud", "https://c.example.com/remote.php/webdav/x", "", "https://c.example.com/remote.php/webdav/x"],
  ] as const)("%s %s with %j is %s", (provider, address, user, want) => {
    expect(webdavAddress(provider, address, user)).toEqual({ ok: true, value: want });
  });

  it.each([
    ["webdav", "https://nas/\u0001", "", /^Enter a valid WebDAV address and username/],
    ["webdav", "https://nas", "a:b", /^Enter a valid WebDAV address and username/],
    ["webdav", "nas.local", "", /^Enter a valid HTTP\(S\) WebDAV or server address/],
    ["webdav", "ftp://nas.local", "", /^Enter an HTTP\(S\) address without/],
    ["webdav", "https://u:p@nas.local", "", /^Enter an HTTP\(S\) address without/],
    ["webdav", "https://nas.local/?a", "", /^Enter an HTTP\(S\) address without/],
    ["webdav", "https://nas.local/#a", "", /^Enter an HTTP\(S\) address without/],
    ["owncloud", "https://c.example.com/remote.php", "", /^Enter your server’s installation address/],
    ["nextcloud", "https://c.example.com/remote.php/dav", "ana", /^Enter your server’s installation address/],
    ["nextcloud", "https://c.example.com", "", /^Enter your Nextcloud username/],
    ["nextcloud", "https://c.example.com", "..", /^Enter your Nextcloud username/],
    ["nextcloud", "https://c.example.com", "a/b", /^Enter your Nextcloud username/],
  ] as const)("%s %j with %j is refused", (provider, address, user, error) => {
    const got = checkWebdav({ provider, address, username: user, password: "" });
    expect(got.ok ? "ok" : got.error).toMatch(error);
  });

  it("names the server by the host of its address and warns of plain HTTP", () => {
    expect(webdavDisplayName("", "dav://nas.local:8080/x")).toBe("nas.local");
    expect(webdavDisplayName("", "nas.local/x")).toBe("nas.local");
    expect(webdavDisplayName("", "")).toBe("WebDAV");
    expect(webdavDisplayName(" Home ", "https://x")).toBe("Home");
    expect(["http://a", "DAV://a", "webdav://a", "https://a", "davs://a"].map(plainWebdav)).toEqual([
      true,
      true,
      true,
      false,
      false,
    ]);
  });
});

const saved = (target: string, kind: SavedServer["kind"] = "ssh"): SavedServer => ({ target, name: target, kind, startPath: "" });

describe("saving an entry", () => {
  it("replaces the edited entry at its place, and refuses an SSH target another entry has", () => {
    const list = [saved("a"), saved("b"), saved("c")];
    expect(saveOrReplace(list, saved("b2"), "b")).toEqual({ ok: true, saved: [saved("a"), saved("b2"), saved("c")] });
    expect(saveOrReplace(list, saved("d"))).toEqual({ ok: true, saved: [...list, saved("d")] });
    expect(saveOrReplace(list, saved("c"), "b")).toEqual({
      ok: false,
      title: "Couldn’t save server",
      message: "A saved server already uses c. Edit that server from its sidebar menu.",
    });
    expect(saveOrReplace(list, saved("b"), "b").ok).toBe(true);
    const ftp = [saved("ftp:k", "ftp")];
    expect(saveOrReplace(ftp, { ...saved("ftp:k", "ftp"), name: "new" })).toEqual({
      ok: true,
      saved: [{ ...saved("ftp:k", "ftp"), name: "new" }],
    });
  });

  it.each([
    [NEW, false, false, false],
    [EDIT, false, false, true],
    [EDIT, true, false, false],
    [EDIT, false, true, false],
    [RECOVERY, false, false, false],
  ])(
    "%j with a typed secret %s and a changed temporary flag %s stores only the appearance: %s",
    (state, typed, changed, only) => {
      expect(onlyAppearance(state, typed, changed)).toBe(only);
    },
  );

  it("names Drive entries", () => {
    expect(driveEntryName("", "a@x.com", [])).toBe("Google Drive");
    expect(driveEntryName("", "b@x.com", [saved("gdrive:a@x.com", "gdrive")])).toBe("Google Drive (b@x.com)");
    expect(driveEntryName("", "a@x.com", [{ ...saved("gdrive:a@x.com", "gdrive"), name: "Work" }])).toBe("Work");
    expect(driveEntryName(" Mine ", "a@x.com", [])).toBe("Mine");
    expect(signInMessage("Error: denied")).toBe("denied");
    expect(signInMessage("Sign-in cancelled")).toBeNull();
  });
});
