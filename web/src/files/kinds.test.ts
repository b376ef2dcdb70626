import { expect, test } from "vitest";
import { file } from "../test/records";
import { ICON_COMPONENTS } from "./icons";
import { KINDS, archiveLabel, hasThumbnail, iconLayout, isPicture, kindOf, typeLabel, VOLUME_ICONS } from "./kinds";

const entry = (name: string, extra: Parameters<typeof file>[1] = {}) => file(`/d/${name}`, extra);

test("kindOf", () => {
  const cases: [string, Parameters<typeof file>[1], string][] = [
    ["Makefile", {}, "code"],
    ["CMakeLists.txt", {}, "code"],
    ["Dockerfile.dev", {}, "code"],
    ["notes", { mode: 0o755 }, "executable"],
    ["notes", { mode: 0o644 }, "file"],
    ["notes", { mode: null }, "file"],
    ["notes.xyz", { mode: 0o755 }, "file"],
    [".env.local", {}, "data"],
    [".env", {}, "data"],
    [".bashrc", { mode: 0o755 }, "script"],
    ["README", {}, "text"],
    ["photo.PNG", {}, "image"],
    ["movie.mkv", {}, "video"],
    ["song.flac", {}, "audio"],
    ["paper.pdf", {}, "pdf"],
    ["backup.tar.gz", {}, "archive"],
    ["main.rs", {}, "code"],
    ["run.sh", {}, "script"],
    ["letter.docx", {}, "document"],
    ["sheet.ods", {}, "spreadsheet"],
    ["slides.key", {}, "presentation"],
    ["font.woff2", {}, "font"],
    ["disk.iso", {}, "disk"],
    ["app.AppImage", {}, "package"],
    ["book.epub", {}, "ebook"],
    ["settings.json", {}, "data"],
    ["setup.exe", {}, "executable"],
    ["pics", { is_dir: true }, "folder"],
    ["archive.zip", { is_dir: true }, "folder"],
  ];
  for (const [name, extra, kind] of cases) expect(kindOf(entry(name, extra)), name).toBe(kind);
});

test("typeLabel", () => {
  const cases: [string, Parameters<typeof file>[1], string][] = [
    ["backup.tar.gz", {}, "TAR.GZ archive"],
    ["backup.TGZ", {}, "TAR.GZ archive"],
    ["x.tar.bz2", {}, "TAR.BZ2 archive"],
    ["x.tbz", {}, "TAR.BZ2 archive"],
    ["x.txz", {}, "TAR.XZ archive"],
    ["x.tar.zst", {}, "TAR.ZST archive"],
    ["x.tar.lz", {}, "TAR.LZ archive"],
    ["x.tar.lzma", {}, "TAR.LZMA archive"],
    ["x.zip", {}, "ZIP archive"],
    ["x.gz", {}, "GZ archive"],
    ["photo.PNG", {}, "PNG image"],
    ["clip.mp4", {}, "MP4 video"],
    ["song.mp3", {}, "MP3 audio"],
    ["report.pdf", { is_symlink: true }, "Link to pdf document"],
    ["Docs", { is_dir: true }, "Folder"],
    ["Docs", { is_dir: true, is_symlink: true }, "Link to folder"],
    ["Program.lnk", {}, "Shortcut"],
    ["Makefile", {}, "Source code"],
    ["notes", { mode: 0o700 }, "Program"],
    ["data.bin", {}, "Program"],
    ["thing", {}, "File"],
  ];
  for (const [name, extra, label] of cases) expect(typeLabel(entry(name, extra)), name).toBe(label);
  expect(archiveLabel("a.7z")).toBe("7Z");
});

test("pictures and thumbnails", () => {
  const cases: [string, boolean, boolean][] = [
    ["a.png", true, true],
    ["a.SVG", true, true],
    ["a.tiff", false, false],
    ["a.pdf", false, true],
    ["a.epub", false, true],
    ["a.MOV", false, true],
    ["a.webm", false, false],
    ["png", false, false],
  ];
  for (const [name, picture, thumb] of cases) {
    expect(isPicture(name), name).toBe(picture);
    expect(hasThumbnail(name), name).toBe(thumb);
  }
});

test("every kind and volume names an icon that has a component", () => {
  for (const info of Object.values(KINDS)) expect(typeof ICON_COMPONENTS[info.icon], info.icon).toBe("object");
  for (const icon of Object.values(VOLUME_ICONS)) expect(typeof ICON_COMPONENTS[icon], icon).toBe("object");
  expect(Object.keys(KINDS)).toHaveLength(19);
});

test("iconLayout", () => {
  expect(iconLayout(entry("a.png"), 64)).toEqual({
    shape: "sheet",
    icon: "photo",
    color: "var(--mantine-color-grape-5)",
    size: 64,
    glyph: 23,
    glyphTop: 20,
    badge: { text: "png", fontSize: 8 },
    emblem: null,
  });
  // 100 px: badge font 12% of the size
  expect(iconLayout(entry("a.docx"), 100)).toMatchObject({ badge: { text: "docx", fontSize: 12 }, glyph: 36, glyphTop: 31 });
  // long extensions and sizes under 52 have no badge; the glyph is centred
  expect(iconLayout(entry("a.sqlite"), 64)).toMatchObject({ shape: "sheet", badge: null, glyphTop: null });
  expect(iconLayout(entry("a.png"), 48)).toMatchObject({ shape: "sheet", badge: null });
  expect(iconLayout(entry("a.png"), 39)).toEqual({
    shape: "tile",
    icon: "photo",
    color: "var(--mantine-color-grape-5)",
    size: 39,
    glyph: 26,
    emblem: null,
  });
  expect(iconLayout(entry("a.png", { is_symlink: true }), 16)).toMatchObject({ emblem: 10 });
  expect(iconLayout(entry("a.lnk"), 100)).toMatchObject({ emblem: 28 });
  expect(iconLayout(entry("d", { is_dir: true }), 20)).toMatchObject({ shape: "folder", color: "var(--folder-color)" });
  expect(iconLayout(entry("sda1"), 20, "removable")).toEqual({ shape: "volume", icon: "usb", size: 20 });
});
