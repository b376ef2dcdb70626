// The body text of a binary Word document ([MS-DOC]): the compound file is opened with SheetJS, the
// piece table found through the file information block, and the text of every piece decoded, with
// field codes dropped and control characters turned into line breaks and tabs.
import { openCompound } from "./compound";
import type { DocumentResult } from "./readers";
import { wordCount } from "./sanitize";

const DOC_FAILED = "This document could not be read; it may be damaged or not a Word file";
const DOC_OLD = "This older Word format cannot be previewed; open it in its app";
const DOC_LOCKED = "This document is password-protected; open it in its app";
const DOC_LONG = "This document has too much text to preview; open it in its app";

const MAX_TEXT = 2000000;
const MAX_PIECES = 100000;
const MAX_FIELDS = 128;
const RUN = 8192;
// Single bytes 0x82–0x8C, 0x91–0x9C and 0x9F that are not their own code points.
const SPECIAL: Record<number, string> = {};
[..."‚ƒ„…†‡ˆ‰Š‹Œ"].forEach((c, i) => (SPECIAL[0x82 + i] = c));
[..."‘’“”•–—˜™š›œ"].forEach((c, i) => (SPECIAL[0x91 + i] = c));
SPECIAL[0x9f] = "Ÿ";

class DocError extends Error {}

// Bounds-checked little-endian reads.
function reader(bytes: Uint8Array) {
  const check = (at: number, size: number) => {
    if (!Number.isInteger(at) || at < 0 || at + size > bytes.length) throw new DocError(DOC_FAILED);
  };
  return {
    u8: (at: number) => (check(at, 1), bytes[at]),
    u16: (at: number) => (check(at, 2), bytes[at] | (bytes[at + 1] << 8)),
    u32: (at: number) => (check(at, 4), (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) + bytes[at + 3] * 0x1000000),
    length: bytes.length,
  };
}

// The characters of the main text, in code units, with field codes still in.
function mainText(
  word: Uint8Array,
  table: Uint8Array,
  fibEnd: number,
  end: number,
  length: number,
  clx: [number, number],
): string {
  const w = reader(word);
  const t = reader(table);
  let at = clx[0];
  const stop = clx[0] + clx[1];
  if (stop > t.length) throw new DocError(DOC_FAILED);
  while (at < stop && t.u8(at) === 1) at += 3 + t.u16(at + 1);
  if (at >= stop || t.u8(at) !== 2) throw new DocError(DOC_FAILED);
  const size = t.u32(at + 1);
  at += 5;
  if (size < 4 || (size - 4) % 12 !== 0 || at + size > stop) throw new DocError(DOC_FAILED);
  const pieces = (size - 4) / 12;
  if (pieces < 1 || pieces > MAX_PIECES) throw new DocError(DOC_FAILED);
  const cps: number[] = [];
  for (let i = 0; i <= pieces; i++) cps.push(t.u32(at + i * 4));
  if (cps[0] !== 0 || cps[pieces] < length || cps.some((cp, i) => i > 0 && cp < cps[i - 1])) throw new DocError(DOC_FAILED);
  const descriptors = at + (pieces + 1) * 4;
  const out: string[] = [];
  for (let i = 0; i < pieces && cps[i] < length; i++) {
    const count = Math.min(cps[i + 1], length) - cps[i];
    const fc = t.u32(descriptors + i * 8 + 2);
    const compressed = (fc & 0x40000000) !== 0;
    const raw = fc & 0x3fffffff;
    if (compressed && raw % 2 !== 0) throw new DocError(DOC_FAILED);
    const start = compressed ? raw / 2 : raw;
    const bytes = compressed ? count : count * 2;
    if (start < fibEnd || start + bytes > end) throw new DocError(DOC_FAILED);
    for (let done = 0; done < count; done += RUN) {
      const n = Math.min(RUN, count - done);
      const codes = new Array<number>(n);
      let special = false;
      for (let k = 0; k < n; k++) {
        if (compressed) {
          const b = w.u8(start + done + k);
          codes[k] = b;
          if (SPECIAL[b]) special = true;
        } else codes[k] = w.u16(start + (done + k) * 2);
      }
      const text = String.fromCharCode(...codes);
      out.push(special ? [...text].map((c) => SPECIAL[c.charCodeAt(0)] ?? c).join("") : text);
    }
  }
  return out.join("");
}

// Field codes out (0x13 opens, 0x14 switches to the result, 0x15 closes), control characters turned
// into line breaks, tabs and hyphens or dropped.
function cleanText(text: string): string {
  let out = "";
  const fields: boolean[] = []; // per open field: whether it shows its result yet
  for (const c of text) {
    const code = c.charCodeAt(0);
    if (code === 0x13) {
      if (fields.length >= MAX_FIELDS) throw new DocError(DOC_FAILED);
      fields.push(false);
    } else if (code === 0x14) {
      if (fields.length > 0) fields[fields.length - 1] = true;
    } else if (code === 0x15) {
      fields.pop();
    } else if (fields.every((result) => result)) out += c;
  }
  return out
    .replace(/\r\n?|[\u000b\u000c\u000e]/g, "\n")
    .replace(/\u0007/g, "\t")
    .replace(/\u001e/g, "\u2011")
    .replace(/\u001f/g, "\u00ad")
    .replace(/[\u0000-\u0008\u000e-\u001d\u007f-\u009f]/g, "")
    .trim();
}

const escape = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

export async function readDoc(bytes: Uint8Array): Promise<DocumentResult> {
  try {
    const streams = await openCompound(bytes);
    const streamOf = (name: string) => {
      const stream = streams?.(name);
      if (!stream) throw new DocError(DOC_FAILED);
      return stream;
    };
    const word = streamOf("WordDocument");
    const w = reader(word);
    if (w.u16(0) !== 0xa5ec) throw new DocError(DOC_FAILED);
    if (w.u16(2) < 0xc1) throw new DocError(DOC_OLD);
    const flags = w.u16(10);
    if (flags & 0x0100) throw new DocError(DOC_LOCKED);
    const table = streamOf(flags & 0x0200 ? "1Table" : "0Table");
    const csw = w.u16(32);
    const lwAt = 34 + csw * 2;
    const cslw = w.u16(lwAt);
    if (cslw < 4) throw new DocError(DOC_FAILED);
    const end = w.u32(lwAt + 2);
    if (end > word.length) throw new DocError(DOC_FAILED);
    const length = w.u32(lwAt + 2 + 12);
    if (length > MAX_TEXT) throw new DocError(DOC_LONG);
    const fcAt = lwAt + 2 + cslw * 4;
    const pairs = w.u16(fcAt);
    if (pairs < 34) throw new DocError(DOC_FAILED);
    const fibEnd = fcAt + 2 + pairs * 8;
    const clx: [number, number] = [w.u32(fcAt + 2 + 33 * 8), w.u32(fcAt + 2 + 33 * 8 + 4)];
    const text = length === 0 ? "" : cleanText(mainText(word, table, fibEnd, end, length, clx));
    const html =
      text === ""
        ? ""
        : text
            .split("\n")
            .map((line) => (line === "" ? "<p><br></p>" : `<p>${escape(line)}</p>`))
            .join("");
    return { html, words: wordCount(text), pages: null, textOnly: true };
  } catch (e) {
    throw new Error(e instanceof DocError ? e.message : DOC_FAILED, { cause: e });
  }
}
