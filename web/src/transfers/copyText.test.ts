import { describe, expect, it } from "vitest";

import { copiedNotice, detailsText, markdownName, markdownUrl, safeText, tsvCell } from "./copyText";

const file = (name: string, patch: Record<string, unknown> = {}) => ({
  name,
  path: `local:///home/u/${name}`,
  is_dir: false,
  is_symlink: false,
  size: 12,
  modified: Date.UTC(2024, 0, 2, 3, 4, 5),
  mode: 0o644,
  ...patch,
});

describe("copied details", () => {
  it("writes names, display paths and Markdown links one per line", () => {
    const entries = [file("a*b.txt"), file("my notes.md")];
    expect(detailsText(entries, "names")).toBe("a*b.txt\nmy notes.md");
    expect(detailsText(entries, "paths")).toBe("/home/u/a*b.txt\n/home/u/my notes.md");
    // The asterisk is escaped in the link text and kept in the address.
    expect(detailsText(entries, "markdown")).toBe(
      "[a\\*b.txt](file:///home/u/a*b.txt)\n[my notes.md](file:///home/u/my%20notes.md)",
    );
    expect(detailsText([], "tsv")).toBe("");
  });

  it("writes a TSV header and one row per entry, folders and unknown times left empty", () => {
    const text = detailsText([file("=sum"), file("docs", { is_dir: true, size: 0, modified: null })], "tsv");
    const [header, first, second] = text.split("\n");
    expect(header).toBe("Name\tType\tSize (bytes)\tModified\tPath");
    expect(first.split("\t")).toEqual(["'=sum", expect.any(String), "12", "2024-01-02T03:04:05.000Z", "/home/u/=sum"]);
    expect(second.split("\t")).toEqual(["docs", expect.any(String), "", "", "/home/u/docs"]);
  });

  it.each([
    ["plain", "plain"],
    ["tab\there", '"tab\\there"'],
    ["nl\u2028x", '"nl\\u2028x"'],
    ["del\u007f", '"del\\u007f"'],
    ["c1\u0085", '"c1\\u0085"'],
  ])("makes %j safe as %j", (input, output) => {
    expect(safeText(input)).toBe(output);
  });

  it.each([
    ["=sum", "'=sum"],
    ["  +1", "'  +1"],
    ["-x", "'-x"],
    ["@a", "'@a"],
    ['say "hi"', '"say ""hi"""'],
    ["a\tb", '"""a\\tb"""'],
  ])("writes the TSV cell %j as %j", (input, output) => {
    expect(tsvCell(input)).toBe(output);
  });

  it("escapes Markdown's characters in names", () => {
    expect(markdownName("a_[b](c)<d>!|`&\\")).toBe("a\\_\\[b\\]\\(c\\)\\<d\\>\\!\\|\\`&amp;\\\\");
  });

  it.each([
    ["/home/u/x (1)#?.txt", "file:///home/u/x%20%281%29%23%3F.txt"],
    ["C:\\Users\\me\\a&b.txt", "file:///C:/Users/me/a%26b.txt"],
    ["\\\\server\\share\\x y", "file://server/share/x%20y"],
    ["ssh://host/a b", "ssh://host/a b"],
    ["relative/it's", "file:///relative/it%27s"],
  ])("links %j as %j", (path, url) => {
    expect(markdownUrl(path)).toBe(url);
  });

  it("names the format and the count in its notice", () => {
    expect(copiedNotice("markdown", 1)).toBe("Copied Markdown links for 1 item");
    expect(copiedNotice("tsv", 3)).toBe("Copied file details for 3 items");
  });
});
