// Previews in the window: thumbnails appear in grid view for the rows in sight only and follow the
// scrolling, the quick view (Space) shows a picture, a PDF page, a video frame, a Word document, a
// worksheet, a slide and an e-book, and the preview panel follows the cursor; a text file is searched, edited and
// saved in the quick view, with a change on disk under unsaved edits shown as a conflict.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import * as XLSX from "../../../web/node_modules/@e965/xlsx/xlsx.mjs";
import { activePane, check, click, configHome, expect, press, sleep, typeText, until, untilPane, windowHelpers, work } from "../harness.mjs";

const PICTURES = 240;

// A one-page PDF with a black bar, written by hand: the objects, then their offsets.
function barPdf() {
  const content = "0 0 0 rg 20 300 260 80 re f";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R /Resources << >> >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let pdf = "%PDF-1.4\n";
  const offsets = objects.map((o, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) pdf += `${String(o).padStart(10, "0")} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return pdf;
}

export default async function previews(t) {
  const { session } = t;
  const h = windowHelpers(t);
  const run = (script, ...args) => session.run(script, ...args);
  const dir = path.join(work, "previews");
  fs.mkdirSync(dir, { recursive: true });
  const tool = (program, ...args) => execFileSync(program, args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
  // The files the quick view flips through come first by name; the many pictures after them.
  tool("convert", "-size", "160x120", "gradient:red-blue", "a-picture.png");
  fs.writeFileSync(path.join(dir, "b-page.pdf"), barPdf());
  tool("ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "2",
    "-pix_fmt", "yuv420p", "-c:v", "libx264", "c-clip.mp4");
  fs.writeFileSync(path.join(dir, "notes.md"), "# Quarterly words\n\nThe document body sentence.\n");
  tool("pandoc", "notes.md", "-o", "d-letter.docx");
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([["Fruit", "Count"], ["quince", 7]]), "Stock");
  fs.writeFileSync(path.join(dir, "e-sheet.xlsx"), XLSX.write(book, { type: "buffer", bookType: "xlsx" }));
  fs.writeFileSync(path.join(dir, "slides.md"), "# Opening slide\n\nFirst point\n\n# Closing slide\n\nLast point\n");
  tool("pandoc", "slides.md", "-o", "f-deck.pptx");
  fs.writeFileSync(path.join(dir, "chapters.md"), "# The first chapter\n\nA quiet harbour town.\n\n# The second chapter\n\nThe ship sails.\n");
  tool("pandoc", "chapters.md", "--metadata", "title=Harbour Tale", "--epub-cover-image=a-picture.png", "-o", "g-book.epub");
  fs.rmSync(path.join(dir, "chapters.md"));
  fs.writeFileSync(path.join(dir, "h-notes.txt"), "first line\r\nsecond line\r\n", { mode: 0o640 });
  fs.chmodSync(path.join(dir, "h-notes.txt"), 0o640);
  fs.rmSync(path.join(dir, "notes.md"));
  // An archive, whose actions the preview panel offers.
  fs.writeFileSync(path.join(dir, "inside.txt"), "packed words\n");
  tool("bsdtar", "-a", "-cf", "i-archive.zip", "inside.txt");
  fs.rmSync(path.join(dir, "inside.txt"));
  fs.rmSync(path.join(dir, "slides.md"));
  const picture = fs.readFileSync(path.join(dir, "a-picture.png"));
  for (let i = 0; i < PICTURES; i++) fs.writeFileSync(path.join(dir, `pic-${String(i).padStart(3, "0")}.png`), picture);
  // A GIF, which the core makes no thumbnail of: the view shows the file itself.
  tool("convert", "-size", "16x16", "xc:red", "pic-red.gif");
  const cache = path.join(configHome, "tovrel", "thumbnails");
  const cached = () => (fs.existsSync(cache) ? fs.readdirSync(cache).filter((n) => n.endsWith(".png")).length : 0);
  const shownThumbnails = () =>
    run(`
      const pane = document.querySelector('[data-testid^="pane-"][data-active="true"]');
      return [...pane.querySelectorAll('[data-testid="entry"]')]
        .sort((a, b) => a.getAttribute('aria-posinset') - b.getAttribute('aria-posinset'))
        .filter((e) => { const img = e.querySelector('[data-testid="entry-thumbnail"]'); return img && img.complete && img.naturalWidth > 0; })
        .map((e) => e.dataset.name);`);

  // Thumbnails drawn before they have loaded whole (a strip of their first rows), as seen so far.
  let partial = [];
  const drawnInPart = () =>
    run(`
      return [...document.querySelectorAll('[data-testid^="pane-"][data-active="true"] [data-testid="entry-thumbnail"]')]
        .filter((img) => !img.complete || img.naturalWidth === 0)
        .map((img) => img.closest('[data-testid="entry"]')?.dataset.name);`);

  await check("grid view shows thumbnails for the rows in sight, and more as they scroll into sight", async () => {
    await press(session, "Escape");
    await h.openTyped(dir);
    await untilPane(session, "the previews folder", (p) => p.path === `local://${dir}` && p.drawn > 0 && p.focusInView);
    await press(session, "Control", "1");
    await untilPane(session, "the grid view", (p) => p.mode === "grid");
    const first = await until("thumbnails of the first rows", async () => {
      partial = [...partial, ...(await drawnInPart())];
      const names = await shownThumbnails();
      return names.includes("a-picture.png") && names.includes("pic-000.png") ? names : null;
    });
    await sleep(1500);
    const before = cached();
    // Only what was drawn was asked for: far fewer than all the pictures.
    expect(before > 0 && before < PICTURES / 2, `${before} thumbnails made for the first screen`);
    expect(!first.includes("pic-239.png"), "the last picture was drawn at the start");
    await run(`const v = document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]'); v.scrollTop = v.scrollHeight;`);
    await until("thumbnails of the last rows and the GIF", async () => {
      partial = [...partial, ...(await drawnInPart())];
      const names = await shownThumbnails();
      return names.includes("pic-239.png") && names.includes("pic-red.gif") ? true : null;
    });
    expect(partial.length === 0, `thumbnails drawn before they loaded: ${partial}`);
    expect(cached() > before, `no new thumbnails after scrolling (${cached()})`);
    await run(`document.querySelector('[data-testid^="pane-"][data-active="true"] [data-testid="file-view"]').scrollTop = 0;`);
  });

  const quickView = () =>
    run(`
      const box = document.querySelector('[data-testid="quick-view"]') ?? document.querySelector('.mantine-Modal-content');
      const dialog = [...document.querySelectorAll('.mantine-Modal-content')].find((d) => d.querySelector('.quick-view__stage'));
      if (!dialog) return null;
      const shown = dialog.querySelector('.quick-view__shown');
      const img = (id) => { const i = shown.querySelector('[data-testid="' + id + '"]'); return i && i.complete && i.naturalWidth > 0 ? i.naturalWidth : 0; };
      return {
        title: dialog.querySelector('.mantine-Modal-title')?.textContent ?? null,
        image: img('preview-image'),
        pdf: img('preview-pdf'),
        frame: img('preview-video-frame'),
        document: shown.querySelector('[data-testid="preview-document"]')?.textContent ?? null,
        sheet: shown.querySelector('[data-testid="preview-spreadsheet"] table')?.textContent ?? null,
        slide: shown.querySelector('[data-testid="preview-presentation"] article')?.textContent ?? null,
        book: shown.querySelector('[data-testid="preview-book"]')?.textContent ?? null,
        cover: !!shown.querySelector('[data-testid="preview-book"] img[alt="Cover of Harbour Tale"]'),
        error: shown.querySelector('[data-testid="preview-error"]')?.textContent ?? null,
        focused: !!dialog.contains(document.activeElement) || document.activeElement === document.body,
      };`);

  await check("Space shows a picture, a PDF page, a video frame, a document, a worksheet and a slide", async () => {
    const cases = [
      ["a-picture.png", (q) => q.image === 160],
      ["b-page.pdf", (q) => q.pdf > 0],
      ["c-clip.mp4", (q) => q.frame === 640],
      ["d-letter.docx", (q) => q.document?.includes("The document body sentence.")],
      ["e-sheet.xlsx", (q) => q.sheet?.includes("quince") && q.sheet.includes("7")],
      ["f-deck.pptx", (q) => q.slide?.includes("Opening slide")],
      ["g-book.epub", (q) => q.cover && q.book?.includes("A quiet harbour town.") && q.book.includes("The second chapter")],
    ];
    await h.selectEntry("a-picture.png");
    await press(session, "Space");
    for (const [name, shows] of cases) {
      let last = null;
      try {
        await until(`the quick view of ${name}`, async () => {
          last = await quickView();
          return last && last.title === name && shows(last) ? last : null;
        });
      } catch (e) {
        throw new Error(`${e.message}; last seen ${JSON.stringify(last)}`);
      }
      // The next file, and the tab's cursor goes with it.
      if (name !== "g-book.epub") await press(session, "ArrowRight");
    }
    await untilPane(session, "the cursor on the last file shown", (p) => p.cursor === "g-book.epub");
    await press(session, "Space");
    await until("the quick view closed", async () => ((await quickView()) === null ? true : null));
  });

  await check("the preview panel follows the cursor", async () => {
    const panel = () =>
      run(`
        const p = document.querySelector('[data-testid="preview-panel"]');
        if (!p) return null;
        const img = p.querySelector('[data-testid="preview-image"]');
        return { name: p.querySelector('[data-testid="preview-panel-name"] strong')?.textContent ?? null,
                 picture: !!img && img.complete && img.naturalWidth > 0,
                 facts: [...p.querySelectorAll('dt')].map((d) => d.textContent) };`);
    await h.activeView();
    await press(session, "Control", "Shift", "Space");
    await until("the panel on the book", async () => ((await panel())?.name === "g-book.epub" ? true : null));
    await h.selectEntry("a-picture.png");
    const shown = await until("the panel on the picture", async () => {
      const p = await panel();
      return p && p.name === "a-picture.png" && p.picture && p.facts.includes("Dimensions") ? p : null;
    });
    expect(shown.facts.includes("Kind") && shown.facts.includes("Where"), JSON.stringify(shown.facts));
    await press(session, "ArrowRight");
    await until("the panel on the PDF", async () => ((await panel())?.name === "b-page.pdf" ? true : null));
    // The header's toggle says the panel is shown, and closes and opens it.
    const toggle = () =>
      run(`return document.querySelector('[data-testid="toggle-preview-panel"]')?.getAttribute("aria-pressed") ?? null;`);
    expect((await toggle()) === "true", `the header's toggle is ${await toggle()} while the panel shows`);
    await click(session, '[data-testid="toggle-preview-panel"]');
    await until("the panel closed from the header", async () => ((await panel()) === null ? true : null));
    expect((await toggle()) === "false", `the header's toggle is ${await toggle()} while the panel is closed`);
    await click(session, '[data-testid="toggle-preview-panel"]');
    await until("the panel opened from the header", async () => ((await panel())?.name === "b-page.pdf" ? true : null));
    await h.activeView();
    await press(session, "Control", "Shift", "Space");
    await until("the panel closed", async () => ((await panel()) === null ? true : null));
  });

  // Runs a command from the command palette (opened from the header bar) by typing its label; the first
  // match must be the command.
  const paletteRun = async (id, label) => {
    await h.activeView();
    await click(session, '[data-testid="command-search"]');
    await until("the command palette", async () =>
      (await run(`return !!document.querySelector('[data-testid="palette-input"]');`)) ? true : null,
    );
    // The dialog gives its search field the focus; a click while it still grows in could land on the
    // dialog itself, so the test waits for the focus instead of clicking.
    await until("the palette's search field focused", async () => (await h.focusedTestId()) === "palette-input");
    await typeText(session, label);
    await until(`${id} first in the palette`, async () =>
      (await run(`return document.querySelector('[data-testid="palette-list"] [data-index="0"]')?.dataset.command ?? null;`)) === id
        ? true
        : null,
    ).catch(async (e) => {
      const seen = await run(
        `return { typed: document.querySelector('[data-testid="palette-input"]')?.value, first: [...document.querySelectorAll('[data-testid="palette-list"] [data-index]')].slice(0, 3).map((x) => x.dataset.command) };`,
      );
      throw new Error(`${e.message}; last seen ${JSON.stringify(seen)}`);
    });
    await press(session, "Enter");
    // The window's keys wait while a dialog is on screen, and the closing dialog hands the focus back
    // once its transition ends: the view takes the focus when the dialog is gone.
    await until("the command palette gone", async () =>
      (await run(`return !document.querySelector('[data-testid="palette-input"], .mantine-Modal-root [role=dialog]');`)) ? true : null,
    );
    await h.activeView();
  };

  await check("the preview panel shows an archive's actions, and Extract to Folder extracts it", async () => {
    const panel = () =>
      run(`
        const p = document.querySelector('[data-testid="preview-panel"]');
        if (!p) return null;
        const actions = p.querySelector('[data-testid="preview-panel-actions"]');
        return { name: p.querySelector('[data-testid="preview-panel-name"] strong')?.textContent ?? null,
                 actions: actions ? [...actions.querySelectorAll('button')].map((b) => b.textContent + (b.disabled ? " (off)" : "")) : null };`);
    await h.activeView();
    await press(session, "Control", "Shift", "Space");
    await h.selectEntry("i-archive.zip");
    const shown = await until("the archive's actions", async () => {
      const p = await panel();
      return p?.name === "i-archive.zip" && p.actions ? p : null;
    });
    expect(shown.actions.join("|") === "Extract Here|Extract to Folder|Extract To\u2026", `actions ${shown.actions}`);
    await run(`document.querySelector('[data-testid="preview-panel-actions"] [data-testid="type-action-archive.extract-folder"]').click();`);
    const extracted = path.join(dir, "i-archive", "inside.txt");
    await until("the archive extracted into its own folder", () => (fs.existsSync(extracted) ? true : null));
    expect(fs.readFileSync(extracted, "utf8") === "packed words\n", "the extracted file differs");
    // A file without type actions shows no section.
    await h.selectEntry("h-notes.txt");
    await until("no actions for a text file", async () => {
      const p = await panel();
      return p?.name === "h-notes.txt" && p.actions === null ? true : null;
    });
    await h.selectEntry("b-page.pdf");
    await until("the panel on the PDF", async () => ((await panel())?.name === "b-page.pdf" ? true : null));
    await h.activeView();
    await press(session, "Control", "Shift", "Space");
    await until("the panel closed", async () => ((await panel()) === null ? true : null));
  });

  await check("the preview moves into the bottom panel, toggles there, and moves back", async () => {
    const places = () =>
      run(`
        const bottom = document.querySelector('[data-testid^="pane-"][data-active="true"]')?.closest('.pane-column')?.querySelector('[data-testid="bottom-panel"]');
        const tab = bottom?.querySelector('[role="tabpanel"][aria-label="Preview"]');
        const pdf = tab?.querySelector('[data-testid="preview-pdf"]');
        return { side: !!document.querySelector('[data-testid="preview-panel"]'),
                 bottom: !!tab, page: !!pdf && pdf.complete && pdf.naturalWidth > 0,
                 caption: bottom?.querySelector('[data-testid="bottom-preview-caption"]')?.textContent ?? null };`);
    const at = (what, pred) =>
      until(what, async () => {
        const p = await places();
        return pred(p) ? p : null;
      }).catch(async (e) => {
        throw new Error(`${e.message}; last seen ${JSON.stringify(await places())}, focus on ${await h.focusedTestId()}`);
      });
    await h.activeView();
    await press(session, "Control", "Shift", "Space");
    await at("the right-side panel", (p) => p.side);
    await run(`document.querySelector('[aria-label="Move preview to bottom panel"]').click();`);
    const below = await at("the PDF page in the bottom panel", (p) => !p.side && p.bottom && p.page);
    // With the preview in the bottom panel the header has no toggle of the right-side panel.
    expect(
      !(await run(`return !!document.querySelector('[data-testid="toggle-preview-panel"]');`)),
      "the header's preview toggle shows while the preview is in the bottom panel",
    );
    expect(/PDF.* · \d+ bytes$/.test(below.caption ?? ""), `caption ${below.caption}`);
    await h.activeView();
    await press(session, "Control", "Shift", "Space");
    await at("the bottom preview hidden by the toggle", (p) => !p.side && !p.bottom);
    await press(session, "Control", "Shift", "Space");
    await at("the bottom preview back", (p) => !p.side && p.bottom);
    // The command palette's toggle does what the key does there.
    await paletteRun("previewPanel", "Toggle preview panel");
    await at("the bottom preview hidden from the palette", (p) => !p.side && !p.bottom);
    await paletteRun("previewPanel", "Toggle preview panel");
    await at("the bottom preview back from the palette", (p) => !p.side && p.bottom);
    await run(`document.querySelector('[aria-label="Move to right sidebar"]').click();`);
    await at("the preview back at the right", (p) => p.side && !p.bottom);
    await h.activeView();
    await press(session, "Control", "Shift", "Space");
    await at("the panel closed", (p) => !p.side && !p.bottom);
  });

  await check("the quick view finds, edits and saves text, and shows a change on disk under unsaved edits", async () => {
    const notes = path.join(dir, "h-notes.txt");
    const text = () =>
      run(`
        const shown = document.querySelector('.quick-view__shown');
        if (!shown) return null;
        const area = shown.querySelector('textarea[aria-label="File text"]');
        return {
          title: shown.closest('.mantine-Modal-content')?.querySelector('.mantine-Modal-title')?.textContent ?? null,
          lines: shown.querySelector('[data-testid="preview-text"]')?.textContent ?? null,
          found: shown.querySelector('[data-testid="preview-find-status"]')?.textContent ?? null,
          marks: shown.querySelectorAll('[data-testid="preview-text"] mark').length,
          status: shown.querySelector('[data-testid="preview-editor-status"]')?.textContent ?? null,
          value: area ? area.value : null,
          conflict: !!shown.querySelector('[data-testid="preview-conflict"]'),
          error: shown.querySelector('[data-testid="preview-save-error"]')?.textContent ?? null,
        };`);
    const until2 = (what, pred) =>
      until(what, async () => {
        const q = await text();
        return q && pred(q) ? q : null;
      }).catch(async (e) => {
        throw new Error(`${e.message}; last seen ${JSON.stringify(await text())}; pane ${JSON.stringify(await activePane(session))}; disk ${JSON.stringify(fs.statSync(notes))}`);
      });
    const clickButton = (label) =>
      run(
        `const b = [...document.querySelectorAll('.quick-view__shown button')].find((b) => b.textContent === arguments[0]);
         if (!b) return false; b.click(); return true;`,
        label,
      );
    await h.selectEntry("h-notes.txt");
    await press(session, "Space");
    await until2("the text in the quick view", (q) => q.title === "h-notes.txt" && q.lines?.includes("second line"));
    await run(`document.querySelector('.quick-view__shown input[aria-label="Find in preview"]').focus();`);
    await typeText(session, "LINE");
    await until2("two matches marked", (q) => q.found === "2 matches" && q.marks === 2);
    await press(session, "Escape");
    await until2("the find text cleared, the quick view still open", (q) => q.found === null && q.marks === 0);

    expect(await clickButton("Edit"), "no Edit button");
    await until2("the editor", (q) => q.status === "Editing" && q.value === "first line\nsecond line\n");
    await run(`const a = document.querySelector('.quick-view__shown textarea'); a.focus(); a.setSelectionRange(a.value.length, a.value.length);`);
    await typeText(session, "third line");
    await until2("the editor marked edited", (q) => q.status === "Edited");
    await press(session, "Control", "s");
    await until("the text saved with its line endings and mode", async () =>
      fs.readFileSync(notes, "utf8") === "first line\r\nsecond line\r\nthird line" ? true : null,
    );
    expect((fs.statSync(notes).mode & 0o777) === 0o640, `mode ${(fs.statSync(notes).mode & 0o777).toString(8)}`);
    await until2("the editor back to unchanged", (q) => q.status === "Editing" && q.value?.endsWith("third line"));

    // Unsaved edits, then another program writes the file: the editor shows the conflict and keeps the edits.
    await run(`const a = document.querySelector('.quick-view__shown textarea'); a.focus(); a.setSelectionRange(a.value.length, a.value.length);`);
    await typeText(session, " more");
    await until2("the new edits", (q) => q.status === "Edited");
    fs.writeFileSync(notes, "written elsewhere\n");
    await until2("the conflict notice", (q) => q.conflict && q.value?.endsWith("third line more"));
    expect(fs.readFileSync(notes, "utf8") === "written elsewhere\n", "the file was overwritten before the choice");
    expect(await clickButton("Replace with my edits"), "no Replace button");
    // The file on disk now has bare line feeds, and the save follows it.
    await until("the edits saved over the new version", async () =>
      fs.readFileSync(notes, "utf8") === "first line\nsecond line\nthird line more" ? true : null,
    );
    await until2("no conflict after replacing", (q) => !q.conflict && q.status === "Editing");

    // Closing with unsaved edits asks first; discarding leaves the file as saved.
    await run(`const a = document.querySelector('.quick-view__shown textarea'); a.focus(); a.setSelectionRange(a.value.length, a.value.length);`);
    await typeText(session, "!");
    await until2("edited again", (q) => q.status === "Edited");
    await press(session, "Escape");
    const asked = await h.openConfirmation("the discard question");
    expect(asked.title === "Discard unsaved edits?", JSON.stringify(asked));
    expect(asked.message === "Your changes to “h-notes.txt” have not been saved.", JSON.stringify(asked));
    await press(session, "Enter");
    await until("the quick view closed", async () => ((await text()) === null ? true : null));
    expect(fs.readFileSync(notes, "utf8") === "first line\nsecond line\nthird line more", "the discarded edits were saved");
  });
}
