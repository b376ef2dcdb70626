// Archives in the real window: a ZIP opened as a folder, a member previewed and copied to the other
// pane, Extract Here from the entry menu with a name already taken, the archive's summary and contents
// browser in the quick view, thumbnails of a ZIP's pictures in its picture strip, Extract To… into
// another folder, and Compress… to ZIP and to TAR.GZ, checked on disk with bsdtar, cmp, diff and unzip.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { check, click, expect, newSession, press, typeText, until, untilPane, windowHelpers, work } from "../harness.mjs";

const F6 = "\uE036";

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
    await h.typeAheadTo(label, 12);
    await press(session, "Enter");
    await h.menuClosed();
  };

  await check("archives: a ZIP opens as a folder and lists its members", async () => {
    await h.openTyped(`${zip}/`);
    await untilPane(session, "the archive's root", (p) => p.path === `${zip}/`);
    await until("its members", async () => JSON.stringify((await h.names()).sort()) === JSON.stringify(["docs", "readme.txt"]));
  });

  const run = (script, ...args) => session.run(script, ...args);
  const quickText = () =>
    run(`return document.querySelector('[data-testid="quick-view"] [data-testid="preview-text"], .quick-view__shown [data-testid="preview-text"]')?.textContent ?? null;`);
  const quickOpen = () => run(`return !!document.querySelector('.quick-view__stage');`);
  const closeQuick = async () => {
    await press(session, "Escape");
    await until("the quick view closed", async () => !(await quickOpen()));
  };
  const split = () => run(`return !!document.querySelector('[data-testid="pane-left"]') && !!document.querySelector('[data-testid="pane-right"]');`);
  const activeSide = () => run(`return document.querySelector('[data-testid^="pane-"][data-active="true"]')?.dataset.pane ?? null;`);
  const otherPane = async () => {
    const from = await activeSide();
    await press(session, "Control", F6);
    await until("the other pane active", async () => (await activeSide()) !== from);
  };

  await check("archives: a member previews in the quick view and copies to the other pane as bsdtar reads it", async () => {
    await h.selectEntry("readme.txt");
    await press(session, "Space");
    await until("the member's text in the quick view", async () => (await quickText())?.includes("hello"));
    await closeQuick();
    const out = path.join(dir, "out");
    fs.mkdirSync(out);
    const wasSplit = await split();
    if (!wasSplit) {
      await h.activeView();
      await press(session, "F3");
      await until("split view", split);
    }
    await otherPane();
    await h.openTyped(out);
    await untilPane(session, "the destination folder", (p) => p.path === `local://${out}` && p.focusInView);
    await otherPane();
    await h.openTyped(`${zip}/`);
    await untilPane(session, "the archive again", (p) => p.path === `${zip}/` && p.focusInView);
    await until("its members", async () => (await h.names()).includes("readme.txt"));
    await h.selectEntry("readme.txt");
    await press(session, "Shift", "F10");
    await until("the entry's menu", h.openMenu);
    await click(session, '[data-testid="popup-menu"] [data-testid="menu-item"][data-label="Copy to Other Pane"]');
    await h.menuClosed();
    const copy = path.join(out, "readme.txt");
    await until("the member copied out", () => fs.existsSync(copy) && fs.statSync(copy).size === 6);
    const peer = path.join(dir, "peer-readme.txt");
    fs.writeFileSync(peer, execFileSync("bsdtar", ["-xOf", path.join(dir, "pack.zip"), "readme.txt"]));
    execFileSync("cmp", [peer, copy]);
    fs.rmSync(peer);
    if (!wasSplit) {
      await h.activeView();
      await press(session, "F3");
      await until("a single pane", async () => !(await split()));
    }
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

  await check("archives: the quick view summarises pack.zip and its browser previews a member inside", async () => {
    await until("pack.zip shown", async () => (await h.names()).includes("pack.zip"));
    await h.selectEntry("pack.zip");
    await press(session, "Space");
    const counts = () => run(`return document.querySelector('[data-testid="contents-counts"]')?.textContent ?? null;`);
    await until("the archive's counts", async () => (await counts()) === "1 folder \u00b7 1 file");
    await until("the browser's rows", () => run(`return !!document.querySelector('[data-testid="contents-browser"] [data-name="docs"]');`));
    await run(`document.querySelector('[data-testid="contents-browser"] [data-name="docs"]').click();`);
    await until("the folder inside", () => run(`return !!document.querySelector('[data-testid="contents-browser"] [data-name="guide.md"]');`));
    await run(`document.querySelector('[data-testid="contents-browser"] [data-name="guide.md"]').click();`);
    await until("guide.md previewed from inside the archive", async () =>
      (await run(`return document.querySelector('[data-testid="contents-browser"] [data-testid="preview-text"]')?.textContent ?? "";`)).includes("# guide"),
    );
    await closeQuick();
    await untilPane(session, "the pane still on the folder", (p) => p.path === `local://${dir}`);
  });

  await check("archives: the quick view of a ZIP of pictures shows thumbnails of its members", async () => {
    const shots = path.join(dir, "shots");
    fs.mkdirSync(shots);
    for (const [name, colour] of [
      ["red.png", "red"],
      ["green.png", "green"],
      ["blue.png", "blue"],
    ])
      execFileSync("convert", ["-size", "64x48", `xc:${colour}`, path.join(shots, name)]);
    execFileSync("zip", ["-q", "-r", "-X", "../shots.zip", "."], { cwd: shots });
    fs.rmSync(shots, { recursive: true });
    await until("shots.zip shown", async () => (await h.names()).includes("shots.zip"));
    await h.selectEntry("shots.zip");
    await press(session, "Space");
    const tiles = () =>
      run(`return [...document.querySelectorAll('[data-testid="contents-browser"] .contents-tile')].map((t) => ({
        name: t.getAttribute("aria-label"),
        drawn: (t.querySelector("img")?.naturalWidth ?? 0) > 0,
      }));`);
    await until("three member thumbnails drawn in the picture strip", async () => {
      const shown = await tiles();
      return shown.length === 3 && shown.every((t) => t.drawn);
    });
    const names = (await tiles()).map((t) => t.name).sort();
    expect(JSON.stringify(names) === JSON.stringify(["Preview blue.png", "Preview green.png", "Preview red.png"]), `tiles ${names}`);
    await closeQuick();
  });

  await check("archives: Extract To… puts the archive in a folder of its own where the user says, as bsdtar extracts it", async () => {
    const to = path.join(dir, "to");
    fs.mkdirSync(to);
    // The new folder shows first, so that it cannot move the entries while one is being chosen.
    await until("the new folder shown", async () => (await h.names()).includes("to"));
    await h.selectEntry("pack.zip");
    await menuItem("Extract To\u2026");
    await until("the extract dialog", () => run(`return document.activeElement?.closest('[role="dialog"]')?.textContent.includes("Destination folder") ?? false;`));
    expect((await run(`return document.activeElement.value;`)) === dir, "the destination does not start at the archive's folder");
    await press(session, "Control", "a");
    await typeText(session, to);
    await press(session, "Enter");
    await until("the archive extracted into its folder", () => fs.existsSync(path.join(to, "pack", "docs", "guide.md")));
    const peer = path.join(dir, "peer");
    fs.mkdirSync(peer);
    execFileSync("bsdtar", ["-xf", path.join(dir, "pack.zip"), "-C", peer]);
    execFileSync("diff", ["-r", peer, path.join(to, "pack")]);
    expect(!fs.readdirSync(to).some((n) => n.startsWith(".tovrel-extract-")), "a temporary folder remains");
    fs.rmSync(peer, { recursive: true });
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
