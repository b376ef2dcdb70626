import { describe, expect, it } from "vitest";
import * as XLSX from "@e965/xlsx";
import { readDoc } from "./msdoc";

interface Piece {
  text: string;
  compressed: boolean;
}

// A Word document as [MS-DOC] lays it out: the file information block, the text of each piece from
// offset 1024 of the WordDocument stream, and the piece table in the 1Table stream.
function makeDoc(pieces: Piece[], fib: { ident?: number; version?: number; flags?: number; length?: number } = {}): Uint8Array {
  const word = new DataView(new ArrayBuffer(4096));
  const table = new DataView(new ArrayBuffer(1024));
  word.setUint16(0, fib.ident ?? 0xa5ec, true);
  word.setUint16(2, fib.version ?? 0xc1, true);
  word.setUint16(10, fib.flags ?? 0x0200, true);
  word.setUint16(32, 14, true);
  const lw = 34 + 28;
  word.setUint16(lw, 22, true);
  word.setUint32(lw + 2, 4096, true);
  const length = pieces.reduce((n, p) => n + p.text.length, 0);
  word.setUint32(lw + 2 + 12, fib.length ?? length, true);
  const fc = lw + 2 + 88;
  word.setUint16(fc, 93, true);
  // The piece table: one property run to skip, then the pieces.
  let t = 0;
  table.setUint8(t++, 1);
  table.setUint16(t, 2, true);
  t += 4;
  table.setUint8(t++, 2);
  table.setUint32(t, 4 + pieces.length * 12, true);
  t += 4;
  const cps = t;
  const descriptors = cps + (pieces.length + 1) * 4;
  let cp = 0;
  let at = 1024;
  pieces.forEach((p, i) => {
    table.setUint32(cps + i * 4, cp, true);
    table.setUint32(descriptors + i * 8 + 2, p.compressed ? (at * 2) | 0x40000000 : at, true);
    for (let k = 0; k < p.text.length; k++) {
      if (p.compressed) word.setUint8(at + k, p.text.charCodeAt(k));
      else word.setUint16(at + k * 2, p.text.charCodeAt(k), true);
    }
    at += p.compressed ? p.text.length : p.text.length * 2;
    cp += p.text.length;
  });
  table.setUint32(cps + pieces.length * 4, cp, true);
  word.setUint32(fc + 2 + 33 * 8, 0, true);
  word.setUint32(fc + 2 + 33 * 8 + 4, descriptors + pieces.length * 8, true);
  const cfb = XLSX.CFB.utils.cfb_new();
  XLSX.CFB.utils.cfb_add(cfb, "WordDocument", new Uint8Array(word.buffer));
  XLSX.CFB.utils.cfb_add(cfb, (fib.flags ?? 0x0200) & 0x0200 ? "1Table" : "0Table", new Uint8Array(table.buffer));
  return new Uint8Array(XLSX.CFB.write(cfb, { type: "array" }) as ArrayLike<number>);
}

describe("binary Word documents", () => {
  it("reads the pieces' text, shows fields' results and turns control characters into breaks", async () => {
    const doc = await readDoc(
      makeDoc([
        { text: "Dear \x93friend\x94,\r", compressed: true },
        {
          text: "Page \x13 PAGE \x14 7\x15 of \x13 NUMPAGES \x13 X \x14y\x15\x14 9\x15\rA\x07B<tag>\x0b\rEnd\r  ",
          compressed: false,
        },
      ]),
    );
    expect(doc.html).toBe("<p>Dear “friend”,</p><p>Page  7 of  9</p><p>A\tB&lt;tag&gt;</p><p><br></p><p>End</p>");
    expect([doc.words, doc.pages, doc.textOnly]).toEqual([9, null, true]);
    expect((await readDoc(makeDoc([], { length: 0 }))).html).toBe("");
  });

  it("answers the reader's sentences for old, locked, long and foreign files", async () => {
    const cases: [Uint8Array, string][] = [
      [
        makeDoc([{ text: "x", compressed: true }], { version: 0xc0 }),
        "This older Word format cannot be previewed; open it in its app",
      ],
      [makeDoc([{ text: "x", compressed: true }], { flags: 0x0300 }), "This document is password-protected; open it in its app"],
      [
        makeDoc([{ text: "x", compressed: true }], { length: 2000001 }),
        "This document has too much text to preview; open it in its app",
      ],
      [
        makeDoc([{ text: "x", compressed: true }], { length: 5000 }),
        "This document could not be read; it may be damaged or not a Word file",
      ],
      [
        makeDoc([{ text: "x", compressed: true }], { ident: 0x1234 }),
        "This document could not be read; it may be damaged or not a Word file",
      ],
      [new TextEncoder().encode("plain"), "This document could not be read; it may be damaged or not a Word file"],
    ];
    for (const [bytes, message] of cases) await expect(readDoc(bytes)).rejects.toThrow(message);
  });
});
