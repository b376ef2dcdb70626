// What the window knows about reducing pictures and PDF files: which entries can be reduced, the
// dialogs' choices and texts, the sample of images the estimate looks at and how its answers combine,
// and the notice that sums up a reduction. The copies themselves are made by the core.
import { formatSize } from "../format/format";
import type { Notice } from "../failures/notices";
import { kindOf } from "../files/kinds";
import type { ImageEstimate, Reduction } from "../ipc/commands.gen";
import { isLocal } from "../ipc/location";

interface EntryLike {
  name: string;
  path: string;
  is_dir: boolean;
  mode?: number | null;
}

const onThisComputer = (e: EntryLike) => isLocal(e.path);

// A picture on this computer that the core can reduce (by its name: .jpg, .jpeg or .png in any case).
export function reducibleImage(e: EntryLike): boolean {
  return !e.is_dir && onThisComputer(e) && kindOf(e) === "image" && /\.(jpe?g|png)$/i.test(e.name);
}

export function reduciblePdf(e: EntryLike): boolean {
  return !e.is_dir && onThisComputer(e) && kindOf(e) === "pdf";
}

const isPng = (name: string): boolean => /\.png$/i.test(name);

// ---- PDF files ---------------------------------------------------------------------------------------

export type PdfQuality = "screen" | "ebook" | "printer";

export const PDF_QUALITIES: readonly { value: PdfQuality; label: string; hint: string }[] = [
  { value: "screen", label: "Smallest", hint: "Images at 72 dpi, for reading on screen. Photos lose detail." },
  { value: "ebook", label: "Balanced", hint: "Images at 150 dpi; good for sharing by email." },
  { value: "printer", label: "High quality", hint: "Images at 300 dpi, fit for printing. Saves less." },
];

let lastPdfQuality: PdfQuality = "ebook";
export const rememberedPdfQuality = (): PdfQuality => lastPdfQuality;
export const rememberPdfQuality = (q: PdfQuality): void => {
  lastPdfQuality = q;
};

export function pdfTitle(names: readonly string[]): string {
  return names.length === 1 ? `Reduce \u201c${names[0]}\u201d` : `Reduce ${names.length} PDFs`;
}

export function pdfNote(count: number): string {
  const where = count === 1 ? "A reduced copy is saved next to the PDF" : "A reduced copy is saved next to each PDF";
  return `${where}; originals are not changed. Text, links and bookmarks are kept; signed or password-protected PDFs are skipped.`;
}

// ---- Images ------------------------------------------------------------------------------------------

type SizeChoice = "1280" | "1920" | "2560" | "original" | "custom";
type QualityChoice = "65" | "80" | "90";

export const SIZES: readonly { value: SizeChoice; label: string; detail: string; icon: string; hint: string }[] = [
  {
    value: "1280",
    label: "Email",
    detail: "1280 px",
    icon: "mail",
    hint: "Quick to send by email or chat and to open on phones.",
  },
  {
    value: "1920",
    label: "Web",
    detail: "1920 px",
    icon: "world",
    hint: "Full HD: the usual size for websites, blogs and social media. Recommended.",
  },
  {
    value: "2560",
    label: "Large",
    detail: "2560 px",
    icon: "device-desktop",
    hint: "Stays sharp on high-resolution and Retina screens.",
  },
  {
    value: "original",
    label: "Original",
    detail: "Full size",
    icon: "photo",
    hint: "Keeps every pixel and only recompresses the file.",
  },
  { value: "custom", label: "Custom", detail: "Your size", icon: "adjustments", hint: "Choose the longest side in pixels." },
];

export const QUALITIES: readonly { value: QualityChoice; label: string; hint: string }[] = [
  { value: "65", label: "Smaller file", hint: "Smallest files; fine detail may soften." },
  { value: "80", label: "Balanced", hint: "Hard to tell from the original; the usual web setting." },
  { value: "90", label: "Best quality", hint: "Close to the original, with smaller savings." },
];

export const LOSSLESS_PNG_HINT = "PNG copies are compressed without any loss of quality.";
export const JPEG_HINT = "Much smaller for photos. Keep PNG for screenshots, logos and text; transparent areas become white.";
export const MIN_SIDE = 16;
export const MAX_SIDE = 65535;

export interface ImageForm {
  size: SizeChoice;
  custom: number | null;
  quality: QualityChoice;
  toJpeg: boolean;
}

let lastImageForm: ImageForm = { size: "1920", custom: 1600, quality: "80", toJpeg: false };
export const rememberedImageForm = (): ImageForm => ({ ...lastImageForm });
export function rememberImageForm(form: ImageForm): void {
  lastImageForm = { ...form, custom: customValid(form.custom) ? form.custom : lastImageForm.custom };
}

const customValid = (v: number | null): v is number => v !== null && Number.isInteger(v) && v >= MIN_SIDE && v <= MAX_SIDE;

// The form can be sent: a custom size must be a whole number in range.
export const formValid = (f: ImageForm): boolean => f.size !== "custom" || customValid(f.custom);

// The longest side sent to the core: none for the original size.
export function maxSideOf(f: ImageForm): number | null {
  if (f.size === "original") return null;
  if (f.size === "custom") return customValid(f.custom) ? f.custom : null;
  return Number(f.size);
}

export const toJpegOf = (f: ImageForm, names: readonly string[]): boolean => f.toJpeg && names.some(isPng);

// Every image is PNG and stays PNG: the JPEG quality does not matter.
export const qualityIdle = (f: ImageForm, names: readonly string[]): boolean => names.every(isPng) && !toJpegOf(f, names);

// The label of the JPEG option; absent when no image is PNG.
export function jpegOptionLabel(names: readonly string[]): string | null {
  if (!names.some(isPng)) return null;
  return names.every(isPng) ? "Save as JPEG" : "Save PNG images as JPEG";
}

// The name the copy gets unless the core must pick a free one.
export function copyName(name: string, toJpeg: boolean): string {
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot + 1) : "";
  return `${stem} (reduced).${toJpeg && isPng(name) ? "jpg" : ext}`;
}

const thousands = (n: number) => n.toLocaleString("en-US");

// The format part of the subject line: "PNG" or "JPEG" for one, else the kinds with their counts.
export function formatPart(names: readonly string[]): string {
  const png = names.filter(isPng).length;
  const jpeg = names.length - png;
  if (names.length === 1) return png ? "PNG" : "JPEG";
  if (png === 0) return "JPEG";
  if (jpeg === 0) return "PNG";
  return `${jpeg} JPEG, ${png} PNG`;
}

export function subjectLine(
  sizes: readonly number[],
  names: readonly string[],
  dims: { width: number; height: number } | null,
): string {
  const total = sizes.reduce((a, b) => a + b, 0);
  const parts: string[] = [];
  if (names.length === 1 && dims) parts.push(`${thousands(dims.width)} \u00d7 ${thousands(dims.height)} px`);
  parts.push(names.length === 1 ? formatSize(total) : `${formatSize(total)} in total`);
  parts.push(formatPart(names));
  return parts.join(" \u00b7 ");
}

// The size a picture of `dims` gets with the longest side `side` (none: unchanged).
export function scaledSize(dims: { width: number; height: number }, side: number | null): { width: number; height: number } {
  const longest = Math.max(dims.width, dims.height);
  if (side === null || longest <= side) return dims;
  const f = side / longest;
  return { width: Math.max(1, Math.round(dims.width * f)), height: Math.max(1, Math.round(dims.height * f)) };
}

// The images the estimate looks at: at most 4, evenly spread over the list.
// The "Dimensions" line of the result: one image of known size before → after (or its size with why it
// stays), several images with the side they are brought within.
export function dimensionsText(count: number, dims: { width: number; height: number } | null, side: number | null): string {
  if (count !== 1)
    return side === null ? "Unchanged" : `Up to ${side.toLocaleString("en-US")} px (smaller images keep their size)`;
  if (!dims) return "";
  const after = scaledSize(dims, side);
  const text = (d: { width: number; height: number }) =>
    `${d.width.toLocaleString("en-US")} \u00d7 ${d.height.toLocaleString("en-US")} px`;
  if (after.width === dims.width && after.height === dims.height)
    return `${text(dims)} (${side === null ? "unchanged" : "already within this size"})`;
  return `${text(dims)} \u2192 ${text(after)}`;
}

export function samplePositions(n: number): number[] {
  if (n <= 4) return Array.from({ length: n }, (_, i) => i);
  return [0, 1, 2, 3].map((k) => Math.round((k * (n - 1)) / 3));
}

export interface Combined {
  before: number;
  after: number;
  shrinks: boolean;
  sampled: boolean;
  used: number;
}

// The estimates combined into average sizes; null when no estimate came back with a size.
export function combineEstimates(estimates: readonly ImageEstimate[], sizes: readonly number[]): Combined | null {
  const kept = estimates.filter((e) => e.after !== null);
  if (kept.length === 0) return null;
  const before = sizes.length ? sizes.reduce((a, b) => a + b, 0) / sizes.length : 0;
  const average = kept.reduce((a, e) => a + Math.min(e.after as number, e.before), 0) / kept.length;
  return {
    before,
    after: Math.min(before, average),
    shrinks: kept.some((e) => (e.after as number) < e.before),
    sampled: kept.length < sizes.length,
    used: kept.length,
  };
}

export const percentSaved = (before: number, after: number): number => (before > 0 ? Math.round((1 - after / before) * 100) : 0);

// ---- The summary -------------------------------------------------------------------------------------

const SUMMARY_MS = 6000;

// The notice that sums up a reduction (noun "PDF" or "image"); null when there was nothing at all.
export function summaryNotice(reductions: readonly Reduction[], noun: string): Notice | null {
  if (reductions.length === 0) return null;
  const unchanged = reductions.filter((r) => r.after === null);
  const reduced = reductions.filter((r) => r.after !== null);
  let compact = "";
  if (unchanged.length === 1) compact = `\u201c${unchanged[0].name}\u201d is already compact; no copy was made.`;
  else if (unchanged.length > 1) compact = `${unchanged.length} ${noun}s were already compact; no copies were made.`;
  const notice = (title: string, body: string): Notice => ({ color: "gray", title, body, autoCloseMs: SUMMARY_MS });
  if (reduced.length === 0) return notice("Nothing to reduce", compact);
  if (reduced.length === 1) {
    const r = reduced[0];
    const after = r.after as number;
    const percent = Math.round(((r.before - after) / r.before) * 100);
    const body = `${formatSize(r.before)} \u2192 ${formatSize(after)}.` + (compact ? ` ${compact}` : "");
    return notice(`Reduced \u201c${r.name}\u201d by ${percent}%`, body);
  }
  const saved = reduced.reduce((a, r) => a + r.before - (r.after as number), 0);
  return notice(`Reduced ${reduced.length} ${noun}s`, `${formatSize(saved)} saved.` + (compact ? ` ${compact}` : ""));
}
