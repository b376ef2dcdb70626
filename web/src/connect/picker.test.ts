import { describe, expect, it } from "vitest";

import { pickerEntries, type SshProfile } from "../servers/connections";
import type { ServersPreference } from "../servers/targets";
import { detectedKind, enterAction, KIND_TILES, rowDetail, rowTooltip, shownEntries, typedAddress } from "./picker";

const profiles: SshProfile[] = [
  { alias: "box", host: "10.0.0.5", user: "ana", port: 2222, identity_file: null },
  { alias: "web", host: "web.example.com", user: "", port: 22, identity_file: null },
];
const servers: ServersPreference = {
  saved: [
    { target: "prod-db", name: "Production DB", kind: "ssh", startPath: "/srv" },
    { target: "ftp:abc", name: "Files", kind: "ftp", startPath: "" },
    { target: "gdrive:me@example.com", name: "Drive", kind: "gdrive", startPath: "" },
  ],
  recent: [{ target: "ftp:abc", path: "ftp://abc/pub" }],
};
const entries = pickerEntries(servers, profiles, "start");

describe("the first screen", () => {
  it("shows the kinds in order", () => {
    expect(KIND_TILES.map((t) => t.name)).toEqual(["SSH / SFTP", "FTP / FTPS", "Google Drive", "WebDAV", "S3"]);
  });

  it.each([
    ["", ["ftp:abc", "prod-db", "gdrive:me@example.com"]],
    ["  PROD ", ["prod-db"]],
    ["saved connection", ["ftp:abc"]],
    ["example.com", ["gdrive:me@example.com"]],
    // ssh config aliases never show on the first screen
    ["box", []],
  ])("the query %j shows %j", (query, targets) => {
    expect(shownEntries(entries, query).map((e) => e.target)).toEqual(targets);
  });

  it.each([
    ["ana@new-host:2222/srv/data", "ana@new-host:2222", "SSH / SFTP"],
    ["box", "box", "SSH / SFTP · SSH config host · ana@10.0.0.5:2222"],
    ["web", "web", "SSH / SFTP · SSH config host · web.example.com"],
    ["prod-db", null, null],
    ["production db", null, null],
    ["ftp://host", null, null],
    ["two words", null, null],
    ["-oProxyCommand=x", null, null],
  ])("the query %j is the address %j (%j)", (query, destination, detail) => {
    const a = typedAddress(query, entries, profiles);
    expect(a?.destination ?? null).toBe(destination);
    expect(a?.detail ?? null).toBe(detail);
  });

  it.each([
    ["ftp://h", "ftp"],
    ["ftpes://h", "ftp"],
    ["https://drive.google.com/x", "gdrive"],
    ["https://bucket.s3.amazonaws.com", "s3"],
    ["davs://nas", "webdav"],
    ["https://cloud.example.com", "webdav"],
    ["smb://nas/share", null],
    ["\\\\nas\\share", null],
    ["host", null],
  ])("%j is detected as %j", (query, kind) => {
    expect(detectedKind(query)).toBe(kind);
  });

  it.each([
    // nothing saved: a plain address opens at once, exactly as typed
    ["ana@host:2222/srv/data", [], { kind: "open", path: "ssh://ana@host:2222/srv/data" }],
    ["host", [], { kind: "open", path: "ssh://host/~" }],
    ["ftp://files.example.com", [], { kind: "form", form: "ftp" }],
    ["bad host", [], { kind: "none" }],
    ["", [], { kind: "none" }],
    // the best match wins over the address
    ["prod", entries, { kind: "open", path: "ssh://prod-db/srv" }],
    ["files", entries, { kind: "open", path: "ftp://abc/" }],
    ["newhost", entries, { kind: "open", path: "ssh://newhost/~" }],
  ] as const)("Enter on %j", (query, list, action) => {
    expect(enterAction(query, list)).toEqual(action);
  });

  it("describes the rows", () => {
    const prod = entries.find((e) => e.target === "prod-db")!;
    const files = entries.find((e) => e.target === "ftp:abc")!;
    const drive = entries.find((e) => e.kind === "gdrive")!;
    expect(rowDetail(prod)).toBe("SSH · prod-db");
    expect(rowDetail(files)).toBe("FTP / FTPS · Saved connection");
    expect([prod, files, drive].map(rowTooltip)).toEqual([
      "Connect to prod-db",
      "Connect to Files",
      "Connect to gdrive:me@example.com",
    ]);
  });
});
