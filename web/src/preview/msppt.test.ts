import { describe, expect, it } from "vitest";
import * as XLSX from "@e965/xlsx";
import { readPpt } from "./msppt";

const le = (n: number, size: number) => Array.from({ length: size }, (_, i) => Math.floor(n / 2 ** (8 * i)) & 0xff);
const rec = (version: number, instance: number, type: number, body: number[]) =>
  le(version | (instance << 4), 2).concat(le(type, 2), le(body.length, 4), body);
const container = (type: number, ...children: number[][]) => rec(0xf, 0, type, children.flat());
const chars = (text: string) =>
  rec(
    0,
    0,
    0x0fa0,
    [...text].flatMap((c) => le(c.charCodeAt(0), 2)),
  );
const bytes = (text: string) =>
  rec(
    0,
    0,
    0x0fa8,
    Array.from({ length: text.length }, (_, i) => text.charCodeAt(i)),
  );
const slidePersist = (id: number) => rec(0, 0, 0x03f3, [...le(id, 4), ...le(0, 16)]);

// A presentation as [MS-PPT] lays it out: the document with its slide list, the slides, the persist
// directory and one edit, and the current-user record pointing at the edit.
function makePpt(slides: { list: number[][]; drawn: number[][] }[], options: { token?: number; encryption?: number } = {}) {
  const parts: number[][] = [];
  const list = rec(
    0xf,
    0,
    0x0ff0,
    slides.flatMap((s, i) => slidePersist(i + 2).concat(...s.list)),
  );
  parts.push(container(0x03e8, list));
  for (const s of slides) parts.push(container(0x03ee, container(0xf002, rec(0xf, 0, 0xf00d, s.drawn.flat()))));
  const offsets: number[] = [];
  let at = 0;
  for (const p of parts) {
    offsets.push(at);
    at += p.length;
  }
  const directoryAt = at;
  const directory = rec(0, 0, 0x1772, [...le(1 | (offsets.length << 20), 4), ...offsets.flatMap((o) => le(o, 4))]);
  const editAt = directoryAt + directory.length;
  const edit = rec(0, 0, 0x0ff5, [
    ...le(0, 4),
    ...le(0, 4),
    ...le(0, 4),
    ...le(directoryAt, 4),
    ...le(1, 4),
    ...le(offsets.length + 1, 4),
    ...le(0, 4),
    ...le(options.encryption ?? 0, 4),
  ]);
  const user = rec(0, 0, 0x0ff6, [...le(20, 4), ...le(options.token ?? 0xe391c05f, 4), ...le(editAt, 4), ...le(0, 8)]);
  const cfb = XLSX.CFB.utils.cfb_new();
  XLSX.CFB.utils.cfb_add(cfb, "PowerPoint Document", Uint8Array.from(parts.flat().concat(directory, edit)));
  XLSX.CFB.utils.cfb_add(cfb, "Current User", Uint8Array.from(user));
  return new Uint8Array(XLSX.CFB.write(cfb, { type: "array" }) as ArrayLike<number>);
}

describe("binary PowerPoint presentations", () => {
  it("reads each slide's paragraphs from the slide list and from the slide's own drawing", async () => {
    const deck = await readPpt(
      makePpt([
        { list: [chars("Opening title\r  First point \u000bSecond\u0000 point\r\r")], drawn: [bytes("Drawn note")] },
        { list: [bytes("Caf\u00e9 close")], drawn: [] },
        { list: [], drawn: [] },
      ]),
    );
    expect(deck).toEqual({
      slides: [["Opening title", "First point", "Second point", "Drawn note"], ["Café close"], []],
      total: 3,
    });
  });

  it("keeps the first 500 slides and answers the reader's sentences", async () => {
    const many = await readPpt(makePpt(Array.from({ length: 502 }, (_, i) => ({ list: [bytes(`S${i}`)], drawn: [] }))));
    expect([many.slides.length, many.total, many.slides[499]]).toEqual([500, 502, ["S499"]]);
    const one = [{ list: [bytes("x")], drawn: [] }];
    const cases: [Uint8Array, string][] = [
      [makePpt(one, { token: 0xf3d1c4df }), "This presentation is password-protected; open it in its app"],
      [makePpt(one, { encryption: 7 }), "This presentation is password-protected; open it in its app"],
      [
        makePpt([{ list: [bytes("x".repeat(2000001))], drawn: [] }]),
        "This presentation has too much text to preview; open it in its app",
      ],
      [new TextEncoder().encode("plain"), "This presentation could not be read; it may be damaged or not a PowerPoint file"],
    ];
    for (const [data, message] of cases) await expect(readPpt(data)).rejects.toThrow(message);
  }, 60000);
});
