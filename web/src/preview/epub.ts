// The EPUB book reader: the package document, its reading order, cover, contents and start, and each
// section's sanitised HTML with its pictures inlined as data URLs. JSZip is loaded on first use.
import { sanitizeHtml, wordCount } from "./sanitize";

interface TocEntry {
  label: string;
  section: number;
  depth: number;
}

export interface BookResult {
  title: string | null;
  author: string | null;
  language: string | null;
  cover: string | null;
  toc: TocEntry[];
  sections: string[];
  start: number;
  html: string;
  words: number;
  pages: null;
}

const BOOK_FAILED = "This e-book could not be read; it may be damaged or not an EPUB";
const BOOK_DRM = "This e-book is DRM-protected and cannot be previewed";
// The two published font-obfuscation algorithms: they hide fonts, not text.
const FONT_OBFUSCATION = new Set(["http://www.idpf.org/2008/embedding", "http://ns.adobe.com/pdf/enc#RC"]);
const PICTURE_TYPES: Record<string, string> = {
  png: "image/png",
  jpeg: "image/jpeg",
  jpg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  bmp: "image/bmp",
};

class BookError extends Error {}

interface Item {
  href: string;
  type: string;
  properties: string[];
}

type Zip = import("jszip");

const byLocal = (root: Document | Element, name: string): Element[] =>
  Array.from(root.getElementsByTagName("*")).filter((e) => e.localName === name);

function parseXml(text: string): Document {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) throw new BookError(BOOK_FAILED);
  return doc;
}

function decode(path: string): string {
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

// `target` (relative, percent-encoded, maybe with a fragment) against the folder of the part `base`.
function resolve(base: string, target: string): string {
  const bare = target.split("#")[0];
  if (/^[a-z][a-z0-9+.-]*:/i.test(bare)) return "";
  const parts = bare.startsWith("/") ? [] : base.split("/").slice(0, -1);
  for (const p of decode(bare).split("/")) {
    if (p === "..") parts.pop();
    else if (p !== "." && p !== "") parts.push(p);
  }
  return parts.join("/");
}

function pictureType(type: string, path: string): string | null {
  const sub = /^image\/([a-z]+)$/i.exec(type)?.[1]?.toLowerCase();
  if (sub) return PICTURE_TYPES[sub] ?? null;
  const ext = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
  return type === "" ? (PICTURE_TYPES[ext] ?? null) : null;
}

function base64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();
const textOf = (html: string) => new DOMParser().parseFromString(`<body>${html}</body>`, "text/html").body;

interface RawEntry {
  label: string;
  target: string;
  depth: number;
}

// The entries of a navigation list: each li's link (or span) label and target, depth by nesting.
function navEntries(list: Element, base: string, depth: number, out: RawEntry[]): void {
  for (const li of Array.from(list.children).filter((c) => c.localName === "li")) {
    const head = Array.from(li.children).find((c) => c.localName === "a" || c.localName === "span");
    if (head) {
      const href = head.getAttribute("href");
      out.push({ label: collapse(head.textContent ?? ""), target: href ? resolve(base, href) : "", depth });
    }
    for (const sub of Array.from(li.children).filter((c) => c.localName === "ol")) navEntries(sub, base, depth + 1, out);
  }
}

function ncxEntries(parent: Element, base: string, depth: number, out: RawEntry[]): void {
  for (const point of Array.from(parent.children).filter((c) => c.localName === "navPoint")) {
    const label = byLocal(point, "navLabel")[0];
    const content = Array.from(point.children).find((c) => c.localName === "content");
    out.push({
      label: collapse(label?.textContent ?? ""),
      target: resolve(base, content?.getAttribute("src") ?? ""),
      depth,
    });
    ncxEntries(point, base, depth + 1, out);
  }
}

const typesOf = (e: Element) =>
  (e.getAttributeNS("http://www.idpf.org/2007/ops", "type") ?? e.getAttribute("epub:type") ?? "").split(/\s+/);

export async function readEpub(bytes: Uint8Array): Promise<BookResult> {
  try {
    const { default: JSZip } = await import("jszip");
    const zip: Zip = await JSZip.loadAsync(bytes);
    const text = async (path: string): Promise<string> => {
      const file = zip.file(path);
      if (!file) throw new BookError(BOOK_FAILED);
      return file.async("string");
    };
    const encryption = zip.file("META-INF/encryption.xml");
    if (encryption) {
      const doc = parseXml(await encryption.async("string"));
      if (byLocal(doc, "EncryptionMethod").some((m) => !FONT_OBFUSCATION.has(m.getAttribute("Algorithm") ?? "")))
        throw new BookError(BOOK_DRM);
    }
    const container = parseXml(await text("META-INF/container.xml"));
    const opfPath = byLocal(container, "rootfile")[0]?.getAttribute("full-path");
    if (!opfPath) throw new BookError(BOOK_FAILED);
    const opf = parseXml(await text(opfPath));

    const items = new Map<string, Item>();
    for (const item of byLocal(opf, "item")) {
      items.set(item.getAttribute("id") ?? "", {
        href: resolve(opfPath, item.getAttribute("href") ?? ""),
        type: item.getAttribute("media-type") ?? "",
        properties: (item.getAttribute("properties") ?? "").split(/\s+/),
      });
    }
    const spine = byLocal(opf, "spine")[0];
    const order = byLocal(opf, "itemref")
      .map((r) => items.get(r.getAttribute("idref") ?? ""))
      .filter((i): i is Item => !!i && /html|xhtml/.test(i.type));
    const metaCover = byLocal(opf, "meta")
      .find((m) => m.getAttribute("name") === "cover")
      ?.getAttribute("content");
    const coverItem =
      [...items.values()].find((i) => i.properties.includes("cover-image")) ?? (metaCover ? items.get(metaCover) : undefined);

    // Pictures as data URLs, each path read once.
    const pictures = new Map<string, string | null>();
    const picture = async (path: string, type = ""): Promise<string | null> => {
      if (pictures.has(path)) return pictures.get(path)!;
      const mime = pictureType(type, path);
      const file = zip.file(path);
      const url = mime && file ? `data:${mime};base64,${base64(await file.async("uint8array"))}` : null;
      pictures.set(path, url);
      return url;
    };
    const cover = coverItem ? await picture(coverItem.href, coverItem.type) : null;

    // Contents and landmarks.
    const nav = [...items.values()].find((i) => i.properties.includes("nav"));
    let raw: RawEntry[] = [];
    let startTarget: string | null = null;
    let contentsTarget: string | null = nav?.href ?? null;
    try {
      if (nav) {
        const doc = new DOMParser().parseFromString(await text(nav.href), "application/xhtml+xml");
        const navs = byLocal(doc, "nav");
        const toc = navs.find((n) => typesOf(n).includes("toc")) ?? navs[0];
        const list = toc && Array.from(toc.children).find((c) => c.localName === "ol");
        if (list) navEntries(list, nav.href, 0, raw);
        const landmarks = navs.find((n) => typesOf(n).includes("landmarks"));
        for (const a of landmarks ? byLocal(landmarks, "a") : []) {
          const target = resolve(nav.href, a.getAttribute("href") ?? "");
          if (typesOf(a).includes("bodymatter") && startTarget === null) startTarget = target;
          if (typesOf(a).includes("toc")) contentsTarget = target;
        }
      }
      if (raw.length === 0) {
        const tocId = spine?.getAttribute("toc");
        const ncx =
          (tocId ? items.get(tocId) : undefined) ?? [...items.values()].find((i) => i.type === "application/x-dtbncx+xml");
        const map = ncx ? byLocal(parseXml(await text(ncx.href)), "navMap")[0] : undefined;
        if (ncx && map) ncxEntries(map, ncx.href, 0, raw);
      }
    } catch {
      raw = [];
    }
    const guideTargets = new Map<string, string>();
    for (const r of byLocal(opf, "reference"))
      guideTargets.set(r.getAttribute("type") ?? "", resolve(opfPath, r.getAttribute("href") ?? ""));
    if (startTarget === null) startTarget = guideTargets.get("text") ?? null;
    if (contentsTarget === null) contentsTarget = guideTargets.get("toc") ?? null;

    // Sections: each reading-order document's body, pictures inlined, sanitised.
    const kept: { path: string; html: string; text: boolean }[] = [];
    const fallback: RawEntry[] = [];
    let firstSeen = false;
    for (const item of order) {
      const doc = new DOMParser().parseFromString(await text(item.href), "application/xhtml+xml");
      const body = doc.getElementsByTagName("parsererror").length
        ? new DOMParser().parseFromString(await text(item.href), "text/html").body
        : byLocal(doc, "body")[0];
      if (!body) continue;
      for (const img of byLocal(body, "img")) {
        const src = img.getAttribute("src") ?? "";
        const url = src && !src.startsWith("data:") ? await picture(resolve(item.href, src)) : null;
        if (url) img.setAttribute("src", url);
        else if (!src.startsWith("data:")) img.remove();
      }
      const html = sanitizeHtml(new XMLSerializer().serializeToString(body).replace(/^<body[^>]*>|<\/body>$/g, ""));
      const shown = textOf(html);
      const hasText = (shown.textContent ?? "").trim() !== "";
      const hasPicture = !!shown.querySelector("img");
      if (!hasText && !hasPicture) continue;
      // The first page that holds only a picture repeats the cover.
      if (!firstSeen) {
        firstSeen = true;
        if (cover && !hasText) continue;
      }
      const heading = shown.querySelector("h1, h2, h3");
      if (heading && collapse(heading.textContent ?? "") !== "")
        fallback.push({ label: collapse(heading.textContent ?? ""), target: item.href, depth: 0 });
      kept.push({ path: item.href, html, text: hasText });
    }
    const index = new Map(kept.map((s, i) => [s.path, i]));
    const mapped = (entries: RawEntry[]): TocEntry[] =>
      entries
        .filter((e) => index.has(e.target))
        .map((e) => ({ label: e.label, section: index.get(e.target)!, depth: Math.min(e.depth, 1) }));
    let toc = mapped(raw);
    if (toc.length === 0) toc = mapped(fallback);
    let start = 0;
    if (startTarget !== null && index.has(startTarget)) start = index.get(startTarget)!;
    else if (contentsTarget !== null && index.has(contentsTarget) && index.get(contentsTarget)! + 1 < kept.length)
      start = index.get(contentsTarget)! + 1;

    const meta = (name: string) =>
      byLocal(opf, name)
        .map((e) => collapse(e.textContent ?? ""))
        .filter((t) => t !== "");
    const creators = meta("creator");
    const author = creators.length > 2 ? `${creators[0]} et al.` : creators.length > 0 ? creators.join(" & ") : null;
    const sections = kept.map((s) => s.html);
    const html = sections.join("");
    return {
      title: meta("title")[0] ?? null,
      author,
      language: meta("language")[0] ?? null,
      cover,
      toc,
      sections,
      start,
      html,
      words: wordCount(textOf(html.replace(/</g, " <")).textContent ?? ""),
      pages: null,
    };
  } catch (e) {
    throw new Error(e instanceof BookError ? e.message : BOOK_FAILED, { cause: e });
  }
}

// Words ÷ 238 minutes, at least one: "N min", "H h" or "H h M min".
export function readingTime(words: number): string {
  const minutes = Math.max(1, Math.round(words / 238));
  if (minutes < 60) return `${minutes} min`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h} h` : `${h} h ${m} min`;
}

export const CHUNK = 300000;

// The last section of the chunk that starts at `from`: sections are added until at least CHUNK
// characters of HTML are in (the one that reaches it included).
export function chunkEnd(sections: readonly string[], from: number): number {
  let size = 0;
  let at = from;
  while (at < sections.length) {
    size += sections[at].length;
    if (size >= CHUNK) break;
    at++;
  }
  return Math.min(at, sections.length - 1);
}
