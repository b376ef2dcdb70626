// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import JSZip from "jszip";
import { chunkEnd, CHUNK, readEpub, readingTime } from "./epub";

const PNG = Uint8Array.from(
  atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="),
  (c) => c.charCodeAt(0),
);
const page = (body: string) =>
  `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${body}</body></html>`;

async function epub(options: { encryption?: string[]; creators?: string[] } = {}): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file("mimetype", "application/epub+zip");
  zip.file(
    "META-INF/container.xml",
    '<?xml version="1.0"?><container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0"><rootfiles>' +
      '<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
  );
  if (options.encryption)
    zip.file(
      "META-INF/encryption.xml",
      '<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">' +
        options.encryption
          .map((a) => `<enc:EncryptedData><enc:EncryptionMethod Algorithm="${a}"/></enc:EncryptedData>`)
          .join("") +
        "</encryption>",
    );
  const creators = (options.creators ?? ["Ann Author"]).map((c) => `<dc:creator>${c}</dc:creator>`).join("");
  zip.file(
    "OEBPS/content.opf",
    '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">' +
      `<dc:title>The Test Book</dc:title>${creators}<dc:language>fr</dc:language></metadata><manifest>` +
      '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>' +
      '<item id="cover-img" href="images/cover%20art.png" media-type="image/png" properties="cover-image"/>' +
      '<item id="cover" href="text/cover.xhtml" media-type="application/xhtml+xml"/>' +
      '<item id="c1" href="text/one.xhtml" media-type="application/xhtml+xml"/>' +
      '<item id="plates" href="text/plates.xhtml" media-type="application/xhtml+xml"/>' +
      '<item id="blank" href="text/blank.xhtml" media-type="application/xhtml+xml"/>' +
      '<item id="c2" href="text/two.xhtml" media-type="application/xhtml+xml"/>' +
      '</manifest><spine><itemref idref="cover"/><itemref idref="c1"/><itemref idref="plates"/><itemref idref="blank"/><itemref idref="c2"/></spine></package>',
  );
  zip.file("OEBPS/images/cover art.png", PNG);
  zip.file("OEBPS/text/cover.xhtml", page('<img src="../images/cover%20art.png" alt="cover"/>'));
  zip.file(
    "OEBPS/text/one.xhtml",
    page('<h1>Chapter One</h1><p>It was a <a href="two.xhtml">dark</a> night.</p><script>x()</script>'),
  );
  zip.file("OEBPS/text/plates.xhtml", page('<img src="../images/cover%20art.png" alt="plate"/><img src="missing.png"/>'));
  zip.file("OEBPS/text/blank.xhtml", page("<p>  </p>"));
  zip.file("OEBPS/text/two.xhtml", page("<h2>Chapter Two</h2><p>The end of the story.</p>"));
  zip.file(
    "OEBPS/nav.xhtml",
    page(
      '<nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol>' +
        '<li><a href="text/one.xhtml">  One\n first </a><ol><li><a href="text/two.xhtml#part">Deep</a><ol><li><a href="text/two.xhtml">Deeper</a></li></ol></li></ol></li>' +
        '<li><a href="text/gone.xhtml">Gone</a></li></ol></nav>' +
        '<nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="landmarks"><ol><li><a epub:type="bodymatter" href="text/two.xhtml">Start</a></li></ol></nav>',
    ),
  );
  return zip.generateAsync({ type: "uint8array" });
}

describe("the e-book reader", () => {
  it("reads the reading order, cover, contents, start and facts of a book", async () => {
    const book = await readEpub(await epub({ creators: ["A", "B", "C"] }));
    expect([book.title, book.author, book.language]).toEqual(["The Test Book", "A et al.", "fr"]);
    expect(book.cover).toMatch(/^data:image\/png;base64,iVBOR/);
    // The cover page is not shown twice, a blank page is dropped, a later picture page stays.
    expect(book.sections).toHaveLength(3);
    expect(book.sections[0]).toBe(
      '<h1>Chapter One</h1><p>It was a <span class="preview-doc__link" title="two.xhtml">dark</span> night.</p>',
    );
    expect(book.sections[1]).toMatch(/^<img src="data:image\/png;base64,[^"]+" alt="plate">$/);
    expect(book.toc).toEqual([
      { label: "One first", section: 0, depth: 0 },
      { label: "Deep", section: 2, depth: 1 },
      { label: "Deeper", section: 2, depth: 1 },
    ]);
    expect(book.start).toBe(2);
    expect(book.words).toBe(14);
    expect((await readEpub(await epub({ creators: ["A", "B"] }))).author).toBe("A & B");
  });

  it("reads books whose only encryption hides fonts, and refuses any other", async () => {
    const fonts = ["http://www.idpf.org/2008/embedding", "http://ns.adobe.com/pdf/enc#RC"];
    expect((await readEpub(await epub({ encryption: fonts }))).sections).toHaveLength(3);
    await expect(readEpub(await epub({ encryption: [...fonts, "http://www.w3.org/2001/04/xmlenc#aes128-cbc"] }))).rejects.toThrow(
      "This e-book is DRM-protected and cannot be previewed",
    );
    await expect(readEpub(new TextEncoder().encode("not a zip"))).rejects.toThrow(
      "This e-book could not be read; it may be damaged or not an EPUB",
    );
  });

  it("cuts the text into chunks and tells the reading time", () => {
    const big = "x".repeat(CHUNK / 2);
    expect(chunkEnd([big, big, big, big], 0)).toBe(1);
    expect(chunkEnd(["a", "b"], 0)).toBe(1);
    expect(chunkEnd([big, big, big], 2)).toBe(2);
    const times: [number, string][] = [
      [0, "1 min"],
      [238 * 59, "59 min"],
      [238 * 60, "1 h"],
      [238 * 135, "2 h 15 min"],
    ];
    for (const [words, text] of times) expect(readingTime(words), String(words)).toBe(text);
  });
});
