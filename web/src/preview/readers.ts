// Readers of office documents, presentations and workbooks, loaded on first use.
import { sanitizeHtml, wordCount } from "./sanitize";

export interface DocumentResult {
  html: string;
  words: number;
  pages: number | null;
  textOnly: boolean;
}

export interface PresentationResult {
  slides: string[][];
  total: number;
}

interface SheetResult {
  name: string;
  columns: string[];
  rows: string[][];
  truncated: boolean;
}

export interface WorkbookResult {
  sheets: SheetResult[];
  total: number;
}

const DOC_FAILED = "This document could not be read; it may be damaged or not a Word file";
const PPT_FAILED = "This presentation could not be read; it may be damaged, password-protected or not a PowerPoint file";
const PPT_LIMIT = "This presentation exceeds the preview limit; open it in its app";
const XLS_FAILED = "This spreadsheet could not be read; it may be damaged or not an Excel file";
const XLS_LOCKED = "This spreadsheet is password-protected; open it in its app";

class ReaderError extends Error {}

// The text of HTML with every tag as a break between words.
function textOf(html: string): string {
  const doc = new DOMParser().parseFromString(`<body>${html.replace(/</g, " <")}</body>`, "text/html");
  return doc.body.textContent ?? "";
}

export async function readDocx(bytes: Uint8Array): Promise<DocumentResult> {
  try {
    const [{ default: mammoth }, { default: JSZip }] = await Promise.all([import("mammoth"), import("jszip")]);
    const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
    // The page's build reads `arrayBuffer`; the same library outside a page reads `buffer`.
    const input = { arrayBuffer: buffer, buffer: bytes } as unknown as { arrayBuffer: ArrayBuffer };
    const converted = await mammoth.convertToHtml(input);
    const html = sanitizeHtml(converted.value);
    let pages: number | null = null;
    const zip = await JSZip.loadAsync(bytes);
    const app = await zip.file("docProps/app.xml")?.async("string");
    const m = app ? /<Pages>(\d+)<\/Pages>/.exec(app) : null;
    if (m && Number(m[1]) > 0) pages = Number(m[1]);
    return { html, words: wordCount(textOf(html)), pages, textOnly: false };
  } catch (e) {
    throw new Error(DOC_FAILED, { cause: e });
  }
}

// Elements by local name, whatever their prefix.
function byLocal(root: Document | Element, name: string): Element[] {
  return Array.from(root.getElementsByTagName("*")).filter((e) => e.localName === name);
}

function parseXml(text: string): Document {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) throw new ReaderError(PPT_FAILED);
  return doc;
}

// "a/b/c.xml" joined with "../d.xml" → "a/d.xml".
function resolvePart(base: string, target: string): string {
  if (target.startsWith("/")) return target.slice(1);
  const parts = base.split("/").slice(0, -1);
  for (const p of target.split("/")) {
    if (p === "..") parts.pop();
    else if (p !== "." && p !== "") parts.push(p);
  }
  return parts.join("/");
}

export async function readPptx(bytes: Uint8Array): Promise<PresentationResult> {
  try {
    const { default: JSZip } = await import("jszip");
    const zip = await JSZip.loadAsync(bytes);
    let read = 0;
    const part = async (name: string): Promise<string> => {
      const file = zip.file(name);
      if (!file) throw new ReaderError(PPT_FAILED);
      const text = await file.async("string");
      if (text.length > 4 * 1024 * 1024) throw new ReaderError(PPT_LIMIT);
      read += text.length;
      if (read > 32 * 1024 * 1024) throw new ReaderError(PPT_LIMIT);
      return text;
    };
    const presentation = parseXml(await part("ppt/presentation.xml"));
    const rels = parseXml(await part("ppt/_rels/presentation.xml.rels"));
    const targets = new Map<string, string>();
    for (const r of byLocal(rels, "Relationship")) {
      if ((r.getAttribute("Type") ?? "").endsWith("/slide") && r.getAttribute("TargetMode") !== "External")
        targets.set(r.getAttribute("Id") ?? "", resolvePart("ppt/presentation.xml", r.getAttribute("Target") ?? ""));
    }
    const ids = byLocal(presentation, "sldId");
    const slides: string[][] = [];
    for (const id of ids.slice(0, 500)) {
      const rid =
        id.getAttributeNS("http://schemas.openxmlformats.org/officeDocument/2006/relationships", "id") ||
        Array.from(id.attributes).find((a) => a.name.endsWith(":id") || targets.has(a.value))?.value;
      const target = rid ? targets.get(rid) : undefined;
      if (!target) throw new ReaderError(PPT_FAILED);
      const slide = parseXml(await part(target));
      const paragraphs: string[] = [];
      for (const p of byLocal(slide, "p")) {
        if (p.namespaceURI && !p.namespaceURI.includes("drawingml")) continue;
        let text = "";
        const walk = (n: Element) => {
          for (const c of Array.from(n.children)) {
            if (c.localName === "t") text += c.textContent ?? "";
            else if (c.localName === "br") text += "\n";
            else if (c.localName === "tab") text += "\t";
            else walk(c);
          }
        };
        walk(p);
        const trimmed = text.trim();
        if (trimmed !== "") paragraphs.push(trimmed);
      }
      slides.push(paragraphs);
    }
    return { slides, total: ids.length };
  } catch (e) {
    throw new Error(e instanceof ReaderError ? e.message : PPT_FAILED, { cause: e });
  }
}

const MAX_ROWS = 200;
const MAX_COLUMNS = 50;
const MAX_CELL = 4096;

export async function readWorkbook(bytes: Uint8Array): Promise<WorkbookResult> {
  const known =
    (bytes[0] === 0x50 && bytes[1] === 0x4b) ||
    (bytes[0] === 0xd0 && bytes[1] === 0xcf) ||
    (bytes[0] === 0x09 && [0x00, 0x02, 0x04, 0x08].includes(bytes[1]));
  if (!known) throw new Error(XLS_FAILED);
  try {
    const XLSX = await import("@e965/xlsx");
    const names = XLSX.read(bytes, { type: "array", bookSheets: true }).SheetNames;
    const shown = names.slice(0, 32);
    const book = XLSX.read(bytes, { type: "array", dense: true, sheetRows: MAX_ROWS + 1, cellHTML: false, sheets: shown });
    const sheets: SheetResult[] = shown.map((name) => {
      const sheet = book.Sheets[name];
      const ref = (sheet?.["!fullref"] as string | undefined) ?? (sheet?.["!ref"] as string | undefined);
      if (!sheet || !ref) return { name, columns: [], rows: [], truncated: false };
      const range = XLSX.utils.decode_range(ref);
      const lastRow = Math.min(range.e.r, range.s.r + MAX_ROWS - 1);
      const lastCol = Math.min(range.e.c, range.s.c + MAX_COLUMNS - 1);
      let truncated = range.e.r - range.s.r + 1 > MAX_ROWS || range.e.c - range.s.c + 1 > MAX_COLUMNS;
      const columns: string[] = [];
      for (let c = range.s.c; c <= lastCol; c++) columns.push(XLSX.utils.encode_col(c));
      const rows: string[][] = [];
      let any = false;
      const data = sheet["!data"] as ({ v?: unknown; w?: string; f?: string } | undefined)[][] | undefined;
      for (let r = range.s.r; r <= lastRow; r++) {
        const row: string[] = [];
        for (let c = range.s.c; c <= lastCol; c++) {
          const cell = data?.[r]?.[c];
          let text = "";
          if (cell) {
            if (cell.f && (cell.v === undefined || cell.v === null)) text = `=${cell.f}`;
            else text = cell.w ?? (cell.v === undefined || cell.v === null ? "" : String(cell.v));
          }
          if (text.length > MAX_CELL) {
            text = `${text.slice(0, MAX_CELL)}…`;
            truncated = true;
          }
          if (text !== "") any = true;
          row.push(text);
        }
        rows.push(row);
      }
      if (!any && !truncated) return { name, columns: [], rows: [], truncated: false };
      return { name, columns, rows, truncated };
    });
    return { sheets, total: names.length };
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    throw new Error(/password|encrypt/i.test(text) ? XLS_LOCKED : XLS_FAILED, { cause: e });
  }
}
