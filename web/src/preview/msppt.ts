// The slide texts of a binary PowerPoint presentation ([MS-PPT]): the compound file is opened with
// SheetJS, the newest edit found through the current-user record, the persist directory gathered along
// the chain of edits, and the text records of the slide list and of each slide read in order.
import { openCompound } from "./compound";
import type { PresentationResult } from "./readers";

const PPT_FAILED = "This presentation could not be read; it may be damaged or not a PowerPoint file";
const PPT_LOCKED = "This presentation is password-protected; open it in its app";
const PPT_LONG = "This presentation has too much text to preview; open it in its app";

const MAX_RECORDS = 250000;
const MAX_EDITS = 10000;
const MAX_DEPTH = 32;
const MAX_TEXT = 2000000;
const MAX_SLIDES = 500;
const ENCRYPTED_TOKEN = 0xf3d1c4df;

const CURRENT_USER = 0x0ff6;
const USER_EDIT = 0x0ff5;
const PERSIST_DIRECTORY = 0x1772;
const DOCUMENT = 0x03e8;
const SLIDE_LIST = 0x0ff0;
const SLIDE_PERSIST = 0x03f3;
const SLIDE = 0x03ee;
const TEXT_CHARS = 0x0fa0;
const TEXT_BYTES = 0x0fa8;
const CLIENT_TEXTBOX = 0xf00d;

class PptError extends Error {}

interface Record {
  version: number;
  instance: number;
  type: number;
  body: number;
  length: number;
}

export async function readPpt(bytes: Uint8Array): Promise<PresentationResult> {
  try {
    const streams = await openCompound(bytes);
    const stream = (name: string) => {
      const content = streams?.(name);
      if (!content) throw new PptError(PPT_FAILED);
      return content;
    };
    const doc = stream("PowerPoint Document");
    const user = stream("Current User");
    const u32 = (b: Uint8Array, at: number) => {
      if (!Number.isInteger(at) || at < 0 || at + 4 > b.length) throw new PptError(PPT_FAILED);
      return (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) + b[at + 3] * 0x1000000;
    };
    const u16 = (b: Uint8Array, at: number) => {
      if (!Number.isInteger(at) || at < 0 || at + 2 > b.length) throw new PptError(PPT_FAILED);
      return b[at] | (b[at + 1] << 8);
    };
    let records = 0;
    const record = (b: Uint8Array, at: number): Record => {
      if (++records > MAX_RECORDS) throw new PptError(PPT_FAILED);
      const head = u16(b, at);
      const r = { version: head & 0xf, instance: head >> 4, type: u16(b, at + 2), body: at + 8, length: u32(b, at + 4) };
      if (r.body + r.length > b.length) throw new PptError(PPT_FAILED);
      return r;
    };

    const current = record(user, 0);
    if (current.type !== CURRENT_USER || current.length < 20) throw new PptError(PPT_FAILED);
    if (u32(user, current.body + 4) === ENCRYPTED_TOKEN) throw new PptError(PPT_LOCKED);

    // The chain of edits, newest first: the document's persist id, and every persist entry not yet known.
    const persist = new Map<number, number>();
    let documentRef: number | null = null;
    const seen = new Set<number>();
    for (let at = u32(user, current.body + 8), n = 0; at !== 0; n++) {
      if (n >= MAX_EDITS || seen.has(at)) throw new PptError(PPT_FAILED);
      seen.add(at);
      const edit = record(doc, at);
      if (edit.type !== USER_EDIT || edit.length < 28) throw new PptError(PPT_FAILED);
      if (edit.length >= 32 && u32(doc, edit.body + 28) !== 0) throw new PptError(PPT_LOCKED);
      documentRef ??= u32(doc, edit.body + 16);
      const directory = record(doc, u32(doc, edit.body + 12));
      if (directory.type !== PERSIST_DIRECTORY) throw new PptError(PPT_FAILED);
      for (let p = directory.body; p < directory.body + directory.length;) {
        const run = u32(doc, p);
        const first = run & 0xfffff;
        const count = run >>> 20;
        p += 4;
        for (let i = 0; i < count; i++, p += 4) if (!persist.has(first + i)) persist.set(first + i, u32(doc, p));
      }
      at = u32(doc, edit.body + 8);
    }
    const located = (id: number, type: number): Record => {
      const offset = persist.get(id);
      if (offset === undefined) throw new PptError(PPT_FAILED);
      const r = record(doc, offset);
      if (r.type !== type) throw new PptError(PPT_FAILED);
      return r;
    };
    const children = (parent: Record): Record[] => {
      const out: Record[] = [];
      for (let at = parent.body; at < parent.body + parent.length;) {
        const r = record(doc, at);
        out.push(r);
        at = r.body + r.length;
      }
      return out;
    };

    let textBytes = 0;
    const paragraphs = (r: Record): string[] => {
      textBytes += r.length;
      if (textBytes > MAX_TEXT) throw new PptError(PPT_LONG);
      let text = "";
      if (r.type === TEXT_CHARS) {
        for (let i = 0; i + 1 < r.length; i += 2) text += String.fromCharCode(u16(doc, r.body + i));
      } else {
        for (let i = 0; i < r.length; i++) text += String.fromCharCode(doc[r.body + i]);
      }
      return text
        .split(/[\r\n\u000b]/)
        .map((p) => p.replace(/\u0000/g, "").trim())
        .filter((p) => p !== "");
    };
    const isText = (r: Record) => r.type === TEXT_CHARS || r.type === TEXT_BYTES;
    const search = (r: Record, depth: number, out: string[]) => {
      for (const c of children(r)) {
        if (isText(c)) out.push(...paragraphs(c));
        else if ((c.version === 0xf || c.type === CLIENT_TEXTBOX) && depth < MAX_DEPTH) search(c, depth + 1, out);
      }
    };

    if (documentRef === null) throw new PptError(PPT_FAILED);
    const document = located(documentRef, DOCUMENT);
    const list = children(document).find((r) => r.type === SLIDE_LIST && r.instance === 0);
    const slides: { persist: number; text: string[] }[] = [];
    let total = 0;
    let slide: { persist: number; text: string[] } | null = null;
    for (const r of list ? children(list) : []) {
      if (r.type === SLIDE_PERSIST) {
        total++;
        slide = total <= MAX_SLIDES ? { persist: u32(doc, r.body), text: [] } : null;
        if (slide) slides.push(slide);
      } else if (slide && isText(r)) slide.text.push(...paragraphs(r));
    }
    for (const s of slides) search(located(s.persist, SLIDE), 0, s.text);
    return { slides: slides.map((s) => s.text), total };
  } catch (e) {
    throw new Error(e instanceof PptError ? e.message : PPT_FAILED, { cause: e });
  }
}
