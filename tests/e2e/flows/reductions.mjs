// Smaller copies in the real window: a photo reduced from its entry menu through the Reduce Image Size
// dialog (its estimate shown first), and a PDF through the Reduce PDF dialog, each copy checked on disk
// with identify and pdfinfo, with the summary notice the window shows.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { check, expect, press, until, untilPane, windowHelpers, work } from "../harness.mjs";

export default async function reductions(t) {
  const { session } = t;
  const h = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const dir = path.join(work, "reductions");
  fs.mkdirSync(dir, { recursive: true });
  execFileSync("convert", ["-size", "3000x2000", "-seed", "1", "plasma:", "-quality", "98", path.join(dir, "photo.jpg")]);
  const ps = path.join(work, "noise.ps");
  fs.writeFileSync(
    ps,
    "%!PS\n<< /PageSize [200 200] >> setpagedevice\n/row 1800 string def\n" +
      "2 { gsave 200 200 scale 600 600 8 [600 0 0 -600 0 600]\n" +
      "  { 0 1 1799 { row exch rand 256 mod put } for row } false 3 colorimage grestore showpage } repeat\n",
  );
  execFileSync("gs", ["-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", `-sOutputFile=${path.join(dir, "scan.pdf")}`, ps]);

  // Opens the focused entry's menu and makes `label` active by type-ahead on its first letter.
  const menuItem = async (label) => {
    await press(session, "Shift", "F10");
    await until("the entry's menu", h.openMenu);
    await h.typeAheadTo(label, 16);
    await press(session, "Enter");
    await h.menuClosed();
  };
  const dialogText = (testId) => run(`return document.querySelector('[data-testid="${testId}"]')?.textContent ?? null;`);
  const notices = () => run(`return [...document.querySelectorAll('[data-testid="notice"]')].map((n) => n.textContent);`);

  await h.openTyped(`local://${dir}`);
  await untilPane(session, "the reductions folder", (p) => p.path === `local://${dir}`);
  await until("its files", async () => JSON.stringify((await h.names()).sort()) === JSON.stringify(["photo.jpg", "scan.pdf"]));

  await check("reductions: Reduce Image Size… estimates the copy, then writes it 1920 px wide beside the photo", async () => {
    await h.selectEntry("photo.jpg");
    await menuItem("Reduce Image Size\u2026");
    await until("the dialog's estimate", async () => {
      const state = await run(`return document.querySelector('[data-testid="reduce-estimate"]')?.dataset.state ?? null;`);
      return state === "done";
    });
    const text = await dialogText("reduce-image-dialog");
    expect(text.includes("3,000 \u00d7 2,000 px \u2192 1,920 \u00d7 1,280 px"), `the dialog shows ${text}`);
    expect(/File size: .* \u2192 ~/.test(text), `no estimate in ${text}`);
    await run(`document.querySelector('[data-testid="reduce-confirm"]').click();`);
    const copy = path.join(dir, "photo (reduced).jpg");
    await until("the copy on disk", () => fs.existsSync(copy));
    expect(execFileSync("identify", ["-format", "%m %wx%h", copy]).toString() === "JPEG 1920x1280", "the copy's size");
    expect(fs.statSync(copy).size < fs.statSync(path.join(dir, "photo.jpg")).size, "the copy is not smaller");
    await until("the summary notice", async () => (await notices()).some((n) => n.includes("Reduced \u201cphoto.jpg\u201d by ")));
    await until("the copy listed", async () => (await h.names()).includes("photo (reduced).jpg"));
  });

  await check("reductions: Reduce PDF Size… rewrites the PDF with Ghostscript into a smaller copy of all its pages", async () => {
    await h.selectEntry("scan.pdf");
    await menuItem("Reduce PDF Size\u2026");
    await until("the PDF dialog", async () => ((await dialogText("reduce-pdf-dialog")) ?? "").includes("Balanced"));
    await run(`document.querySelector('[data-testid="reduce-pdf-dialog"] input[value="screen"]').click();`);
    await run(`document.querySelector('[data-testid="reduce-confirm"]').click();`);
    const copy = path.join(dir, "scan (reduced).pdf");
    await until("the PDF copy on disk", () => fs.existsSync(copy));
    const info = execFileSync("pdfinfo", [copy]).toString();
    expect(/^Pages:\s+2$/m.test(info), `pdfinfo says ${info}`);
    expect(fs.statSync(copy).size < fs.statSync(path.join(dir, "scan.pdf")).size, "the PDF copy is not smaller");
    await until("the PDF summary notice", async () => (await notices()).some((n) => n.includes("Reduced \u201cscan.pdf\u201d by ")));
    expect(!fs.readdirSync(dir).some((n) => n.startsWith(".tovrel-")), "a work file remains");
  });
}
