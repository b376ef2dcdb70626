// File kinds by name and mode, type labels, and the icon layout of an entry (no React here).
// Exports:
//   FileKind, KINDS                         the 19 kinds with label, icon name and colour
//   kindOf(entry)                           kind of an entry (folder, whole name, prefix, extension, mode)
//   kindOfName(name, mode?)                 kind of a file name (not a folder)
//   typeLabel(entry)                        "PNG image", "TAR.GZ archive", "Link to pdf document" ...
//   archiveLabel(name)                      "TAR.GZ" ... or the extension in upper case
//   isPicture(name), hasThumbnail(name)     names shown directly / names that have thumbnails
//   VolumeKind, VOLUME_ICONS                icon names of volumes by kind
//   IconName                                every icon name used by entries and volumes
//   iconLayout(entry, size, volume?)        the shapes, sizes and colours an entry icon is drawn with
import { extensionOf } from "../format/format";

export type FileKind =
  | "folder"
  | "image"
  | "video"
  | "audio"
  | "pdf"
  | "archive"
  | "code"
  | "script"
  | "text"
  | "document"
  | "spreadsheet"
  | "presentation"
  | "font"
  | "disk"
  | "package"
  | "ebook"
  | "data"
  | "executable"
  | "file";

export type IconName =
  | "folder"
  | "photo"
  | "movie"
  | "music"
  | "file-type-pdf"
  | "file-zip"
  | "code"
  | "terminal-2"
  | "file-text"
  | "file-spreadsheet"
  | "presentation"
  | "typography"
  | "device-floppy"
  | "package"
  | "book"
  | "database"
  | "app-window"
  | "file"
  | "device-desktop"
  | "usb"
  | "disc"
  | "world";

interface KindInfo {
  label: string;
  icon: IconName;
  color: string;
  extensions: readonly string[];
}

const words = (text: string): readonly string[] => (text ? text.split(" ") : []);

export const KINDS: Readonly<Record<FileKind, KindInfo>> = {
  folder: { label: "Folder", icon: "folder", color: "var(--folder-color)", extensions: [] },
  image: {
    label: "Image",
    icon: "photo",
    color: "var(--mantine-color-grape-5)",
    extensions: words("png jpg jpeg gif webp bmp svg avif ico tif tiff heic heif raw cr2 nef xcf psd kra"),
  },
  video: {
    label: "Video",
    icon: "movie",
    color: "var(--mantine-color-pink-5)",
    extensions: words("mp4 mkv webm avi mov wmv flv m4v mpg mpeg ogv 3gp"),
  },
  audio: {
    label: "Audio",
    icon: "music",
    color: "var(--mantine-color-orange-5)",
    extensions: words("mp3 flac ogg oga opus wav m4a aac wma aiff mid midi"),
  },
  pdf: { label: "PDF document", icon: "file-type-pdf", color: "var(--mantine-color-red-6)", extensions: ["pdf"] },
  archive: {
    label: "Archive",
    icon: "file-zip",
    color: "var(--mantine-color-yellow-6)",
    extensions: words("zip tar gz tgz tbz tbz2 txz tzst bz2 xz zst 7z rar lz lzma cab"),
  },
  code: {
    label: "Source code",
    icon: "code",
    color: "var(--mantine-color-cyan-6)",
    extensions: words(
      "rs ts tsx js jsx mjs cjs c h cpp hpp cc cxx hh hxx go java kt kts groovy gradle swift m mm rb php cs fs vb " +
        "lua zig dart scala clj hs ml ex exs erl elm jl nim r pl pm py pyi html htm css scss sass less vue svelte " +
        "graphql gql proto sol tf hcl nix cmake mk vim el",
    ),
  },
  script: {
    label: "Shell script",
    icon: "terminal-2",
    color: "var(--mantine-color-teal-6)",
    extensions: words("sh bash zsh fish ksh csh tcsh awk ps1 psm1 bat cmd"),
  },
  text: {
    label: "Plain text",
    icon: "file-text",
    color: "var(--mantine-color-gray-6)",
    extensions: words("txt text md markdown mdx rst adoc asciidoc log nfo org tex diff patch srt vtt"),
  },
  document: {
    label: "Document",
    icon: "file-text",
    color: "var(--mantine-color-blue-6)",
    extensions: words("doc docx odt rtf pages"),
  },
  spreadsheet: {
    label: "Spreadsheet",
    icon: "file-spreadsheet",
    color: "var(--mantine-color-green-6)",
    extensions: words("xls xlsx ods numbers"),
  },
  presentation: {
    label: "Presentation",
    icon: "presentation",
    color: "var(--mantine-color-orange-6)",
    extensions: words("ppt pptx odp key"),
  },
  font: { label: "Font", icon: "typography", color: "var(--mantine-color-violet-5)", extensions: words("ttf otf woff woff2") },
  disk: {
    label: "Disk image",
    icon: "device-floppy",
    color: "var(--mantine-color-indigo-5)",
    extensions: words("iso img dmg qcow2 vdi vmdk"),
  },
  package: {
    label: "Package",
    icon: "package",
    color: "var(--mantine-color-lime-7)",
    extensions: words("deb rpm appimage flatpak snap apk msi pkg"),
  },
  ebook: {
    label: "E-book",
    icon: "book",
    color: "var(--mantine-color-teal-5)",
    extensions: words("epub mobi azw3 djvu cbz cbr"),
  },
  data: {
    label: "Data",
    icon: "database",
    color: "var(--mantine-color-cyan-7)",
    extensions: words(
      "json jsonc json5 jsonl ndjson yaml yml toml xml xsd xsl ini conf cfg properties csv tsv sql db sqlite lock " +
        "env reg service socket timer desktop csproj vcxproj sln tfvars",
    ),
  },
  executable: {
    label: "Program",
    icon: "app-window",
    color: "var(--mantine-color-indigo-6)",
    extensions: words("exe bin run out"),
  },
  file: { label: "File", icon: "file", color: "var(--mantine-color-gray-5)", extensions: [] },
};

const BY_EXTENSION = new Map<string, FileKind>();
for (const [kind, info] of Object.entries(KINDS) as [FileKind, KindInfo][]) {
  for (const ext of info.extensions) BY_EXTENSION.set(ext, kind);
}

const WHOLE_NAMES = new Map<string, FileKind>();
const wholeNames = (kind: FileKind, list: string) => {
  for (const name of words(list)) WHOLE_NAMES.set(name, kind);
};
wholeNames(
  "code",
  "makefile gnumakefile dockerfile containerfile cmakelists.txt rakefile gemfile podfile vagrantfile jenkinsfile justfile .vimrc",
);
wholeNames(
  "script",
  ".bashrc .bash_profile .bash_login .bash_logout .bash_aliases .profile .zshrc .zprofile .zshenv .zlogin .zlogout " +
    ".kshrc .xinitrc .xprofile",
);
wholeNames("text", "readme license licence copying authors contributors changelog changes notice todo install");
wholeNames(
  "data",
  ".gitignore .gitattributes .gitmodules .gitconfig .dockerignore .npmignore .editorconfig .env .npmrc .yarnrc .nvmrc " +
    ".tool-versions .prettierrc .eslintrc .babelrc .htaccess .inputrc .tmux.conf .screenrc .wgetrc .curlrc procfile " +
    "config known_hosts authorized_keys hosts fstab crontab",
);

const NAME_PREFIXES: readonly [string, FileKind][] = [
  ["dockerfile.", "code"],
  ["containerfile.", "code"],
  [".env.", "data"],
];

interface EntryLike {
  name: string;
  is_dir: boolean;
  is_symlink?: boolean;
  mode?: number | null;
}

function kindOfName(name: string, mode?: number | null): FileKind {
  const lower = name.toLowerCase();
  const whole = WHOLE_NAMES.get(lower);
  if (whole) return whole;
  for (const [prefix, kind] of NAME_PREFIXES) if (lower.startsWith(prefix)) return kind;
  const ext = extensionOf(name);
  if (ext !== null) {
    const byExt = BY_EXTENSION.get(ext);
    if (byExt) return byExt;
  } else if (mode != null && (mode & 0o111) !== 0) {
    return "executable";
  }
  return "file";
}

export function kindOf(entry: EntryLike): FileKind {
  return entry.is_dir ? "folder" : kindOfName(entry.name, entry.mode);
}

const COMPOUND_ARCHIVES: readonly [readonly string[], string][] = [
  [[".tar.gz", ".tgz"], "TAR.GZ"],
  [[".tar.bz2", ".tbz", ".tbz2"], "TAR.BZ2"],
  [[".tar.xz", ".txz"], "TAR.XZ"],
  [[".tar.zst", ".tzst"], "TAR.ZST"],
  [[".tar.lz"], "TAR.LZ"],
  [[".tar.lzma"], "TAR.LZMA"],
];

export function archiveLabel(name: string): string {
  const lower = name.toLowerCase();
  for (const [ends, label] of COMPOUND_ARCHIVES) if (ends.some((end) => lower.endsWith(end))) return label;
  return (extensionOf(name) ?? "").toUpperCase();
}

export function typeLabel(entry: EntryLike): string {
  const ext = entry.is_dir ? null : extensionOf(entry.name);
  if (ext === "lnk") return "Shortcut";
  const kind = kindOf(entry);
  const info = KINDS[kind];
  let label = info.label;
  if (ext) {
    if (kind === "archive") label = `${archiveLabel(entry.name)} archive`;
    else if (kind === "image" || kind === "video" || kind === "audio") label = `${ext.toUpperCase()} ${label.toLowerCase()}`;
  }
  return entry.is_symlink ? `Link to ${label.toLowerCase()}` : label;
}

const PICTURES = new Set(words("png jpg jpeg gif webp bmp svg avif ico"));
const THUMBNAILS = new Set([...PICTURES, ...words("pdf epub mkv mp4 m4v mov")]);

export function isPicture(name: string): boolean {
  const ext = extensionOf(name);
  return ext !== null && PICTURES.has(ext);
}

export function hasThumbnail(name: string): boolean {
  const ext = extensionOf(name);
  return ext !== null && THUMBNAILS.has(ext);
}

export type VolumeKind = "system" | "fixed" | "removable" | "optical" | "network";

export const VOLUME_ICONS: Readonly<Record<VolumeKind, IconName>> = {
  system: "device-desktop",
  fixed: "device-floppy",
  removable: "usb",
  optical: "disc",
  network: "world",
};

// How an entry's icon is drawn at a size in pixels.
type IconLayout =
  | { shape: "volume"; icon: IconName; size: number }
  | { shape: "folder"; icon: "folder"; color: string; size: number; emblem: number | null }
  | {
      shape: "sheet";
      icon: IconName;
      color: string;
      size: number;
      glyph: number;
      // Distance of the glyph's top from the sheet's top; null centres it.
      glyphTop: number | null;
      badge: { text: string; fontSize: number } | null;
      emblem: number | null;
    }
  | { shape: "tile"; icon: IconName; color: string; size: number; glyph: number; emblem: number | null };

export function iconLayout(entry: EntryLike, size: number, volume?: VolumeKind | null): IconLayout {
  if (volume) return { shape: "volume", icon: VOLUME_ICONS[volume] ?? "device-floppy", size };
  const ext = entry.is_dir ? null : extensionOf(entry.name);
  const emblem = entry.is_symlink || ext === "lnk" ? Math.max(10, Math.round(size * 0.28)) : null;
  const kind = kindOf(entry);
  const { icon, color } = KINDS[kind];
  if (kind === "folder") return { shape: "folder", icon: "folder", color, size, emblem };
  if (size >= 40) {
    const badge = size >= 52 && ext && ext.length <= 5 ? { text: ext, fontSize: Math.max(8, Math.round(size * 0.12)) } : null;
    return {
      shape: "sheet",
      icon,
      color,
      size,
      glyph: Math.round(size * 0.36),
      glyphTop: badge ? Math.round(size * 0.31) : null,
      badge,
      emblem,
    };
  }
  return { shape: "tile", icon, color, size, glyph: Math.round(size * 0.66), emblem };
}
