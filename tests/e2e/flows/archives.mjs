// Archives in the real window: a ZIP opened as a folder, Extract Here from
// the entry menu with a name already taken, and Compress… to ZIP and to TAR.GZ, checked on disk with
// bsdtar and unzip.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { check, expect, newSession, press, until, untilPane, windowHelpers, work } from "../harness.mjs";

export default async function archives(t) {
  // The flows before may have closed the window: then this flow opens one of its own.
  const alive = await t.session.run("return 1;").then(
    () => true,
    () => false,
  );
  if (!alive) {
    await t.session.close();
    t.session = await newSession();
    await until("the new window's view", () => t.session.run(`return !!document.querySelector('[data-testid="file-view"]');`).catch(() => false));
  }
  const { session } = t;
  const h = windowHelpers(t);
  const dir = path.join(work, "archives");
  fs.mkdirSync(path.join(dir, "src/docs"), { recursive: true });
  fs.writeFileSync(path.join(dir, "src/readme.txt"), "hello\n");
  fs.writeFileSync(path.join(dir, "src/docs/guide.md"), "# guide\n");
  execFileSync("zip", ["-q", "-r", "-X", "../pack.zip", "."], { cwd: path.join(dir, "src") });
  fs.rmSync(path.join(dir, "src"), { recursive: true });
  fs.writeFileSync(path.join(dir, "readme.txt"), "mine\n");
  const zip = `zip://${path.join(dir, "pack.zip")}::`;

  // Opens the focused entry's menu and makes `label` active by type-ahead on its first letter.
  const menuItem = async (label) => {
    await press(session, "Shift", "F10");
    await until("the entry's menu", h.openMenu);
    for (let i = 0; i < 12 && (await h.activeItem()) !== label; i++) await press(session, label[0].toLowerCase());
    expect((await h.activeItem()) === label, `active ${await h.activeItem()}`);
    await press(session, "Enter");
    await h.menuClosed();
  };

  await check("archives: a ZIP opens as a folder and lists its members", async () => {
    await h.openTyped(`${zip}/`);
    await untilPane(session, "the archive's root", (p) => p.path === `${zip}/`);
    await until("its members", async () => JSON.stringify((await h.names()).sort()) === JSON.stringify(["docs", "readme.txt"]));
  });

  await check("archives: Extract Here keeps the existing file and gives the member a free name", async () => {
    await h.openTyped(dir);
    await untilPane(session, "the folder", (p) => p.path === `local://${dir}` && p.focusInView);
    await until("pack.zip shown", async () => (await h.names()).includes("pack.zip"));
    await h.selectEntry("pack.zip");
    await menuItem("Extract Here");
    await until("the members on disk", () => fs.existsSync(path.join(dir, "readme (copy).txt")) && fs.existsSync(path.join(dir, "docs/guide.md")));
    expect(fs.readFileSync(path.join(dir, "readme.txt"), "utf8") === "mine\n", "readme.txt was changed");
    expect(fs.readFileSync(path.join(dir, "readme (copy).txt"), "utf8") === "hello\n", "the extracted readme differs");
    expect(!fs.readdirSync(dir).some((n) => n.startsWith(".tovrel-extract-")), "a temporary folder remains");
  });

  await check("archives: Compress… makes a ZIP and a TAR.GZ of a folder that unzip and bsdtar read", async () => {
    for (const [label, ext] of [
      ["ZIP", "zip"],
      ["TAR.GZ", "tar.gz"],
    ]) {
      await until("docs shown", async () => (await h.names()).includes("docs"));
      await h.selectEntry("docs");
      await menuItem("Compress\u2026");
      await until("the compress dialog", () => session.run(`return !!document.querySelector('[role="dialog"] input')`));
      await session.run(
        `[...document.querySelectorAll('[role="dialog"] label')].find((l) => l.textContent === ${JSON.stringify(label)})?.click();`,
      );
      await session.run(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === "Compress")?.click();`);
      const file = path.join(dir, `docs.${ext}`);
      await until(`docs.${ext} on disk`, () => fs.existsSync(file));
      await until("the dialog closed", async () => !(await session.run(`return !!document.querySelector('[role="dialog"] input')`)));
      const listed = execFileSync("bsdtar", ["-tf", file]).toString();
      expect(listed.includes("docs/guide.md"), `bsdtar lists ${listed}`);
      if (ext === "zip") execFileSync("unzip", ["-tq", file]);
    }
  });
}
