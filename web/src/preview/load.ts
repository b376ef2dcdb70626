// Loading one preview: the command or asset fetch its kind needs, cancelled through its operation id
// when the request is aborted.
import * as gen from "../ipc/commands.gen";
import { previewBytes } from "../ipc/commands";
import { opId } from "../ipc/invoke";
import { entryUrl } from "../ipc/paths";
import { previewKind, versionKey } from "./kinds";
import type { PreviewEntry, PreviewKind } from "./kinds";
import { readEpub } from "./epub";
import type { BookResult } from "./epub";
import { readDoc } from "./msdoc";
import { readPpt } from "./msppt";
import { readDocx, readPptx, readWorkbook } from "./readers";
import type { DocumentResult, PresentationResult, WorkbookResult } from "./readers";

const DOC_LIMIT = 67108864;

export type TextContent = gen.TextPreview;

export interface PreviewInfo {
  path: string;
  version: string;
  lines?: number;
  words?: number;
  pages?: number;
  slides?: number;
  sheets?: number;
  dimensions?: string;
  duration?: string;
  title?: string;
  author?: string;
}

export type PreviewResult =
  | { type: "none" }
  | { type: "text"; content: TextContent; info: PreviewInfo }
  | { type: "document"; doc: DocumentResult; info: PreviewInfo }
  | { type: "book"; book: BookResult; info: PreviewInfo }
  | { type: "presentation"; deck: PresentationResult; info: PreviewInfo }
  | { type: "spreadsheet"; book: WorkbookResult; info: PreviewInfo }
  | { type: "media"; kind: "image" | "pdf" | "video" | "audio"; url: string };

function aborted(signal: AbortSignal) {
  if (signal.aborted) throw signal.reason instanceof Error ? signal.reason : new Error("cancelled");
}

// Runs one core call under a fresh "preview" operation id, cancelled when the signal aborts.
async function underOperation<T>(signal: AbortSignal, call: (id: string) => Promise<T>): Promise<T> {
  const id = opId("preview");
  const cancel = () => void gen.cancelOperation({ opId: id }).catch(() => undefined);
  signal.addEventListener("abort", cancel, { once: true });
  try {
    return await call(id);
  } finally {
    signal.removeEventListener("abort", cancel);
  }
}

function assetUrl(entry: PreviewEntry): string | null {
  const url = entryUrl(entry.path);
  return url ? `${url}?v=${entry.modified ?? 0}-${entry.size}` : null;
}

async function documentBytes(entry: PreviewEntry, signal: AbortSignal): Promise<Uint8Array> {
  if (entry.size > DOC_LIMIT) throw new Error("Documents are previewed up to 64 MiB; open this file in its app");
  let bytes: Uint8Array;
  const url = assetUrl(entry);
  if (url) {
    const response = await fetch(url, { signal });
    if (!response.ok) throw new Error(`Cannot read this file (${response.status})`);
    bytes = new Uint8Array(await response.arrayBuffer());
  } else {
    bytes = await underOperation(signal, (id) => previewBytes(entry.path, id));
  }
  if (bytes.byteLength > DOC_LIMIT) throw new Error("Documents are previewed up to 64 MiB; open this file in its app");
  return bytes;
}

// Object URLs made for a request; all revoked when it is released.
export class UrlScope {
  private urls: string[] = [];
  private released = false;
  make(bytes: Uint8Array, type?: string): string {
    if (this.released) throw new Error("Preview was released");
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], type ? { type } : {}));
    this.urls.push(url);
    return url;
  }
  release() {
    this.released = true;
    for (const u of this.urls) URL.revokeObjectURL(u);
    this.urls = [];
  }
}

export async function loadPreview(
  entry: PreviewEntry,
  page: number,
  signal: AbortSignal,
  urls: UrlScope,
  kind: PreviewKind = previewKind(entry),
): Promise<PreviewResult> {
  const info: PreviewInfo = { path: entry.path, version: versionKey(entry) };
  if (kind === "none") return { type: "none" };
  if (kind === "text") {
    const content = (await underOperation(signal, (id) => gen.previewText({ path: entry.path, opId: id }))) as TextContent;
    aborted(signal);
    return { type: "text", content, info: { ...info, lines: content.text.split("\n").length } };
  }
  if (kind === "document" || kind === "book" || kind === "presentation" || kind === "spreadsheet") {
    const bytes = await documentBytes(entry, signal);
    aborted(signal);
    if (kind === "book") {
      const book = await readEpub(bytes);
      aborted(signal);
      return {
        type: "book",
        book,
        info: { ...info, words: book.words, title: book.title ?? undefined, author: book.author ?? undefined },
      };
    }
    if (kind === "document") {
      // The older binary format by its extension; everything else as Office Open XML.
      const doc = entry.name.toLowerCase().endsWith(".doc") ? await readDoc(bytes) : await readDocx(bytes);
      aborted(signal);
      return { type: "document", doc, info: { ...info, words: doc.words, pages: doc.pages ?? undefined } };
    }
    if (kind === "presentation") {
      const deck = entry.name.toLowerCase().endsWith(".ppt") ? await readPpt(bytes) : await readPptx(bytes);
      aborted(signal);
      return { type: "presentation", deck, info: { ...info, slides: deck.total } };
    }
    const book = await readWorkbook(bytes);
    aborted(signal);
    return { type: "spreadsheet", book, info: { ...info, sheets: book.total } };
  }
  const url = assetUrl(entry);
  if (url && kind !== "pdf") return { type: "media", kind, url };
  const bytes = await underOperation(signal, (id) => previewBytes(entry.path, id, kind === "pdf" ? page : null));
  aborted(signal);
  const type = kind === "pdf" ? "image/png" : entry.name.toLowerCase().endsWith(".svg") ? "image/svg+xml" : undefined;
  return { type: "media", kind, url: urls.make(bytes, type) };
}
