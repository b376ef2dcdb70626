// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import JSZip from "jszip";
import * as XLSX from "@e965/xlsx";
import { durationText, previewKind, versionKey } from "./kinds";
import type { PreviewEntry } from "./kinds";
import { sanitizeHtml, wordCount } from "./sanitize";
import { readDocx, readPptx, readWorkbook } from "./readers";

const entry = (name: string, extra: Partial<PreviewEntry> = {}): PreviewEntry => ({
  name,
  path: `local:///home/ann/${name}`,
  is_dir: false,
  is_symlink: false,
  size: 10,
  modified: 1000,
  mode: 0o100644,
  ...extra,
});

describe("preview kinds", () => {
  it("chooses the viewer from the file kind and the extension", () => {
    const cases: [string, string][] = [
      ["NOTES.TXT", "text"],
      ["main.rs", "text"],
      ["report.docx", "document"],
      ["old.doc", "document"],
      ["book.epub", "book"],
      ["deck.pptx", "presentation"],
      ["table.xlsx", "spreadsheet"],
      ["photo.jpg", "image"],
      ["scan.pdf", "pdf"],
      ["clip.mp4", "video"],
      ["song.mp3", "audio"],
      ["blob.bin", "none"],
    ];
    for (const [name, kind] of cases) expect(previewKind(entry(name)), name).toBe(kind);
    expect(previewKind(entry("dir.txt", { is_dir: true }))).toBe("none");
  });
  it("keys versions by path, time, size, name, kind and mode, and formats durations", () => {
    expect(versionKey(entry("a.txt"))).toBe('["local:///home/ann/a.txt",1000,10,"a.txt",false,33188]');
    expect(durationText(Infinity)).toBe("—");
    expect(durationText(75.4)).toBe("1:15");
    expect(durationText(3725)).toBe("1:02:05");
  });
});

describe("sanitising", () => {
  it("keeps text structure and data pictures only", () => {
    const html = sanitizeHtml(
      '<p onclick="x()">Hi <a href="https://e.example">there</a><a href="#top"></a></p><script>bad()</script>' +
        '<table><tr><td colspan="2" style="color:red">c</td></tr></table><img src="https://e.example/a.png">' +
        '<img alt="dot" src="data:image/png;base64,AAAA"><font>plain</font><svg><text>x</text></svg>',
    );
    expect(html).toBe(
      '<p>Hi <span class="preview-doc__link" title="https://e.example">there</span></p>' +
        '<table><tbody><tr><td colspan="2">c</td></tr></tbody></table>' +
        '<img alt="dot" src="data:image/png;base64,AAAA">plain',
    );
    expect(wordCount("  one two\nthree ")).toBe(3);
  });
});

async function docx(paragraphs: string[], pages?: number): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file(
    "[Content_Types].xml",
    '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
  );
  zip.file(
    "_rels/.rels",
    '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
  );
  zip.file(
    "word/document.xml",
    '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' +
      paragraphs.map((p) => `<w:p><w:r><w:t>${p}</w:t></w:r></w:p>`).join("") +
      "</w:body></w:document>",
  );
  if (pages !== undefined) zip.file("docProps/app.xml", `<Properties><Pages>${pages}</Pages></Properties>`);
  return zip.generateAsync({ type: "uint8array" });
}

async function pptx(slides: string[][]): Promise<Uint8Array> {
  const zip = new JSZip();
  const p = "http://schemas.openxmlformats.org/presentationml/2006/main";
  const r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const a = "http://schemas.openxmlformats.org/drawingml/2006/main";
  zip.file(
    "ppt/presentation.xml",
    `<p:presentation xmlns:p="${p}" xmlns:r="${r}"><p:sldIdLst>` +
      slides.map((_, i) => `<p:sldId r:id="rId${i + 1}"/>`).join("") +
      "</p:sldIdLst></p:presentation>",
  );
  zip.file(
    "ppt/_rels/presentation.xml.rels",
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      slides.map((_, i) => `<Relationship Id="rId${i + 1}" Type="${r}/slide" Target="slides/slide${i + 1}.xml"/>`).join("") +
      "</Relationships>",
  );
  slides.forEach((texts, i) =>
    zip.file(
      `ppt/slides/slide${i + 1}.xml`,
      `<p:sld xmlns:p="${p}" xmlns:a="${a}"><p:cSld><p:spTree><p:sp><p:txBody>` +
        texts.map((t) => `<a:p><a:r><a:t>${t}</a:t></a:r></a:p>`).join("") +
        "<a:p><a:r><a:t>  </a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>",
    ),
  );
  return zip.generateAsync({ type: "uint8array" });
}

describe("readers", () => {
  it("reads a Word document into sanitised HTML with its page count", async () => {
    const doc = await readDocx(await docx(["First words here", "Second"], 3));
    expect(doc.html).toBe("<p>First words here</p><p>Second</p>");
    expect(doc.words).toBe(4);
    expect(doc.pages).toBe(3);
    await expect(readDocx(new Uint8Array([1, 2, 3]))).rejects.toThrow(
      "This document could not be read; it may be damaged or not a Word file",
    );
  });
  it("reads the slides of a presentation in their order, dropping empty paragraphs", async () => {
    const deck = await readPptx(await pptx([["Title", "Point"], ["Second"]]));
    expect(deck).toEqual({ slides: [["Title", "Point"], ["Second"]], total: 2 });
    await expect(readPptx(await docx(["x"]))).rejects.toThrow(
      "This presentation could not be read; it may be damaged, password-protected or not a PowerPoint file",
    );
  });
  it("reads workbooks within their limits", async () => {
    const book = XLSX.utils.book_new();
    const rows: unknown[][] = [
      ["Name", "Count"],
      ["apples", 3],
    ];
    for (let i = 0; i < 250; i++) rows.push([`row ${i}`, i]);
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), "Fruit");
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([["x".repeat(5000)]]), "Long");
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([]), "Empty");
    for (let i = 0; i < 37; i++) XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([[i]]), `S${i}`);
    const bytes = new Uint8Array(XLSX.write(book, { type: "array", bookType: "xlsx" }) as ArrayBuffer);
    const read = await readWorkbook(bytes);
    expect(read.total).toBe(40);
    expect(read.sheets).toHaveLength(32);
    const fruit = read.sheets[0];
    expect(fruit.columns).toEqual(["A", "B"]);
    expect(fruit.rows).toHaveLength(200);
    expect(fruit.rows[1]).toEqual(["apples", "3"]);
    expect(fruit.truncated).toBe(true);
    expect(read.sheets[1].rows[0][0]).toBe(`${"x".repeat(4096)}…`);
    expect(read.sheets[1].truncated).toBe(true);
    expect(read.sheets[2]).toEqual({ name: "Empty", columns: [], rows: [], truncated: false });
    await expect(readWorkbook(new TextEncoder().encode("plain text"))).rejects.toThrow(
      "This spreadsheet could not be read; it may be damaged or not an Excel file",
    );
  });
});
