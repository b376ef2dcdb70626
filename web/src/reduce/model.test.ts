import { describe, expect, it } from "vitest";

import {
  combineEstimates,
  copyName,
  dimensionsText,
  formatPart,
  maxSideOf,
  pdfTitle,
  qualityIdle,
  reducibleImage,
  reduciblePdf,
  samplePositions,
  scaledSize,
  summaryNotice,
  toJpegOf,
  type ImageForm,
} from "./model";

const form = (over: Partial<ImageForm> = {}): ImageForm => ({
  size: "1920",
  custom: 1600,
  quality: "80",
  toJpeg: false,
  ...over,
});
const file = (name: string, path = `local:///p/${name}`) => ({ name, path, is_dir: false });

describe("what can be reduced", () => {
  it("takes local JPEG and PNG pictures and local PDF files", () => {
    expect([file("a.JPG"), file("b.jpeg"), file("c.Png")].every(reducibleImage)).toBe(true);
    expect(reducibleImage(file("d.gif"))).toBe(false);
    expect(reducibleImage(file("a.jpg", "sftp://host/a.jpg"))).toBe(false);
    expect(reducibleImage({ ...file("dir.png"), is_dir: true })).toBe(false);
    expect(reduciblePdf(file("Report.PDF"))).toBe(true);
    expect(reduciblePdf(file("Report.pdf", "zip:///a.zip::/Report.pdf"))).toBe(false);
  });
});

describe("image choices", () => {
  it("turns the form into the core's arguments", () => {
    expect(maxSideOf(form())).toBe(1920);
    expect(maxSideOf(form({ size: "original" }))).toBeNull();
    expect(maxSideOf(form({ size: "custom", custom: 700 }))).toBe(700);
    expect(maxSideOf(form({ size: "custom", custom: 10 }))).toBeNull();
    expect(toJpegOf(form({ toJpeg: true }), ["a.jpg"])).toBe(false);
    expect(toJpegOf(form({ toJpeg: true }), ["a.jpg", "b.png"])).toBe(true);
    expect(qualityIdle(form(), ["a.png", "b.PNG"])).toBe(true);
    expect(qualityIdle(form({ toJpeg: true }), ["a.png"])).toBe(false);
  });

  it("names, counts and scales", () => {
    expect(copyName("Scan.png", true)).toBe("Scan (reduced).jpg");
    expect(copyName("Photo.JPEG", true)).toBe("Photo (reduced).JPEG");
    expect(formatPart(["a.png", "b.jpg"])).toBe("1 JPEG, 1 PNG");
    expect(formatPart(["a.png"])).toBe("PNG");
    expect(scaledSize({ width: 4000, height: 3000 }, 1000)).toEqual({ width: 1000, height: 750 });
    expect(scaledSize({ width: 500, height: 400 }, 2000)).toEqual({ width: 500, height: 400 });
    expect(pdfTitle(["a.pdf"])).toBe("Reduce \u201ca.pdf\u201d");
    expect(pdfTitle(["a.pdf", "b.pdf"])).toBe("Reduce 2 PDFs");
  });
});

describe("the dimensions of the result", () => {
  it.each<[string, number, { width: number; height: number } | null, number | null, string]>([
    ["one image made smaller", 1, { width: 4000, height: 3000 }, 1920, "4,000 \u00d7 3,000 px \u2192 1,920 \u00d7 1,440 px"],
    ["one image within the size", 1, { width: 800, height: 600 }, 1920, "800 \u00d7 600 px (already within this size)"],
    ["one image at its original size", 1, { width: 800, height: 600 }, null, "800 \u00d7 600 px (unchanged)"],
    ["one image not yet decoded", 1, null, 1920, ""],
    ["several images brought within a side", 3, null, 2560, "Up to 2,560 px (smaller images keep their size)"],
    ["several images at their original size", 3, null, null, "Unchanged"],
  ])("%s", (_what, count, dims, side, text) => {
    expect(dimensionsText(count, dims, side)).toBe(text);
  });
});

describe("estimates", () => {
  it("samples four images evenly spread", () => {
    expect(samplePositions(10)).toEqual([0, 3, 6, 9]);
    expect(samplePositions(3)).toEqual([0, 1, 2]);
  });

  it("averages what came back and never promises growth", () => {
    const sizes = [1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000];
    const c = combineEstimates(
      [
        { name: "a", before: 1000, after: 400 },
        { name: "b", before: 1000, after: 600 },
        { name: "c", before: 1000, after: 1500 },
        { name: "d", before: 1000, after: null },
      ],
      sizes,
    );
    expect(c).toEqual({ before: 1000, after: 2000 / 3, shrinks: true, sampled: true, used: 3 });
    expect(combineEstimates([{ name: "a", before: 10, after: null }], [10])).toBeNull();
    expect(combineEstimates([{ name: "a", before: 10, after: 12 }], [10])?.shrinks).toBe(false);
  });
});

describe("summary notice", () => {
  it("titles one reduced file and adds the compact one", () => {
    const n = summaryNotice(
      [
        { name: "a.pdf", before: 2000, after: 500 },
        { name: "b.pdf", before: 100, after: null },
      ],
      "PDF",
    );
    expect(n?.title).toBe("Reduced \u201ca.pdf\u201d by 75%");
    expect(n?.body).toBe("2.0 kB \u2192 500 bytes. \u201cb.pdf\u201d is already compact; no copy was made.");
    expect(n?.autoCloseMs).toBe(6000);
  });

  it("sums several, and says when nothing shrank", () => {
    const several = summaryNotice(
      [
        { name: "a.jpg", before: 3000, after: 1000 },
        { name: "b.jpg", before: 3000, after: 1000 },
      ],
      "image",
    );
    expect(several?.title).toBe("Reduced 2 images");
    expect(several?.body).toBe("4.0 kB saved.");
    const none = summaryNotice(
      [
        { name: "a.jpg", before: 3, after: null },
        { name: "b.jpg", before: 3, after: null },
      ],
      "image",
    );
    expect(none?.title).toBe("Nothing to reduce");
    expect(none?.body).toBe("2 images were already compact; no copies were made.");
    expect(summaryNotice([], "image")).toBeNull();
  });
});
