// File lists shared with other applications through the system clipboard of the window's display, with
// `xclip` as the other application.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { check, env, expect, home, ipc, track, until, windowHelpers } from "../harness.mjs";

const xclipOut = (target) => {
  try {
    return execFileSync("xclip", ["-o", "-selection", "clipboard", "-t", target], { env, encoding: "latin1" });
  } catch {
    return null;
  }
};

// The file URI of a path as this window writes it.
const uri = (p) =>
  "file://" +
  [...Buffer.from(p, "utf8")]
    .map((b) => (b < 0x21 || b >= 0x7f || ' "#%;<>?[\\]^`{|}'.includes(String.fromCharCode(b)) ? "%" + b.toString(16).toUpperCase().padStart(2, "0") : String.fromCharCode(b)))
    .join("");

export default async function clipboard(t) {
  const h = windowHelpers(t);
  const folder = path.join(home, "clipboard");
  const dest = path.join(folder, "dest");
  fs.mkdirSync(path.join(folder, "a folder"), { recursive: true });
  fs.mkdirSync(dest);
  fs.writeFileSync(path.join(folder, "one #1.txt"), "one");
  fs.writeFileSync(path.join(folder, "two.txt"), "two");

  await h.openTyped(folder);
  await until("the clipboard folder listed", async () => (await h.names()).includes("two.txt") || null);
  const state = (await ipc(t.session, "refresh_all")).body;
  const pane = state.active_pane;
  const tab = state[`${pane}_pane`].active_tab_id;

  await check("entries exported from the window are file URIs for other applications", async () => {
    const r = await ipc(t.session, "export_native_clipboard", {
      paneId: pane,
      tabId: tab,
      fileNames: ["one #1.txt", "a folder"],
      operation: "copy",
    });
    expect(r.ok && r.body === null, JSON.stringify(r));
    const list = xclipOut("text/uri-list");
    const want = `${uri(path.join(folder, "one #1.txt"))}\n${uri(path.join(folder, "a folder"))}`;
    expect(list === want, `the clipboard holds ${JSON.stringify(list)}, not ${JSON.stringify(want)}`);
    const own = await ipc(t.session, "import_native_clipboard");
    expect(own.ok && own.body === null, `its own list imported: ${JSON.stringify(own)}`);
  });

  await check("a file list copied in another application is pasted as copies", async () => {
    const list = `# from elsewhere\r\nfile://localhost${path.join(folder, "two.txt")}\r\n${uri(path.join(folder, "one #1.txt"))}\r\n`;
    const listFile = path.join(home, "offered-list");
    fs.writeFileSync(listFile, list);
    const other = track(
      spawn("sh", ["-c", `exec xclip -quiet -i -selection clipboard -t text/uri-list < "$0"`, listFile], {
        env,
        stdio: "ignore",
      }),
    );
    try {
      await until("the other application owning the clipboard", async () => xclipOut("text/uri-list") === list || null);
      const imported = await ipc(t.session, "import_native_clipboard");
      expect(imported.ok, JSON.stringify(imported));
      const paths = [path.join(folder, "two.txt"), path.join(folder, "one #1.txt")].map((p) => `local://${p}`);
      const mark = imported.body?.clipboard;
      expect(
        mark?.operation === "copy" && JSON.stringify(mark?.paths) === JSON.stringify(paths),
        `the mark ${JSON.stringify(imported.body)}`,
      );
      const pasted = await ipc(t.session, "paste_clipboard", {
        paneId: pane,
        tabId: tab,
        into: "dest",
        policy: "error",
        opId: "clipboard-paste",
      });
      expect(pasted.ok && JSON.stringify(pasted.body.names) === JSON.stringify(["two.txt", "one #1.txt"]), JSON.stringify(pasted).slice(0, 400));
      expect(fs.readFileSync(path.join(dest, "two.txt"), "utf8") === "two", "two.txt copied");
      expect(fs.readFileSync(path.join(dest, "one #1.txt"), "utf8") === "one", "one #1.txt copied");
      expect(fs.existsSync(path.join(folder, "two.txt")), "the source stays");
    } finally {
      other.kill();
    }
  });
}
