// Icons of entries and volumes, drawn from the layout that kinds.ts computes.
// Exports:
//   ICON_COMPONENTS                       icon name -> Tabler icon component
//   KindGlyph({icon, size, color})        one Tabler icon by name
//   EntryIcon({entry, size, volume?})     the icon of an entry (sheet, tile, folder or volume)
import type { CSSProperties } from "react";
import {
  IconAppWindow,
  IconBook,
  IconCode,
  IconDatabase,
  IconDeviceDesktop,
  IconDeviceFloppy,
  IconDisc,
  IconFile,
  IconFileSpreadsheet,
  IconFileText,
  IconFileTypePdf,
  IconFileZip,
  IconFolder,
  IconFolderFilled,
  IconLink,
  IconMovie,
  IconMusic,
  IconPackage,
  IconPhoto,
  IconPresentation,
  IconTerminal2,
  IconTypography,
  IconUsb,
  IconWorld,
  type Icon,
} from "@tabler/icons-react";
import { iconLayout, type IconName, type VolumeKind } from "./kinds";
import type { FileMeta } from "../state/types";

export const ICON_COMPONENTS: Readonly<Record<IconName, Icon>> = {
  folder: IconFolder,
  photo: IconPhoto,
  movie: IconMovie,
  music: IconMusic,
  "file-type-pdf": IconFileTypePdf,
  "file-zip": IconFileZip,
  code: IconCode,
  "terminal-2": IconTerminal2,
  "file-text": IconFileText,
  "file-spreadsheet": IconFileSpreadsheet,
  presentation: IconPresentation,
  typography: IconTypography,
  "device-floppy": IconDeviceFloppy,
  package: IconPackage,
  book: IconBook,
  database: IconDatabase,
  "app-window": IconAppWindow,
  file: IconFile,
  "device-desktop": IconDeviceDesktop,
  usb: IconUsb,
  disc: IconDisc,
  world: IconWorld,
};

export function KindGlyph(props: { icon: IconName; size: number; color?: string; style?: CSSProperties }) {
  const Glyph = ICON_COMPONENTS[props.icon];
  return <Glyph size={props.size} color={props.color} stroke={1.6} style={props.style} aria-hidden />;
}

function Emblem({ size }: { size: number }) {
  return (
    <span
      style={{
        position: "absolute",
        left: 0,
        bottom: 0,
        width: size,
        height: size,
        borderRadius: "50%",
        background: "var(--mantine-color-body)",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        boxShadow: "0 0 0 1px var(--mantine-color-default-border)",
      }}
    >
      <IconLink size={Math.round(size * 0.75)} stroke={2} aria-hidden />
    </span>
  );
}

type IconEntry = Pick<FileMeta, "name" | "is_dir" | "is_symlink" | "mode">;

export function EntryIcon(props: { entry: IconEntry; size: number; volume?: VolumeKind | null }) {
  const layout = iconLayout(props.entry, props.size, props.volume);
  const s = layout.size;
  const box: CSSProperties = { position: "relative", width: s, height: s, flex: "none", display: "inline-block" };
  if (layout.shape === "volume") {
    return (
      <span style={box}>
        <KindGlyph icon={layout.icon} size={s} />
      </span>
    );
  }
  if (layout.shape === "folder") {
    return (
      <span style={box}>
        <IconFolderFilled size={s} color={layout.color} aria-hidden />
        {layout.emblem !== null && <Emblem size={layout.emblem} />}
      </span>
    );
  }
  if (layout.shape === "tile") {
    return (
      <span style={box}>
        <span
          style={{
            position: "absolute",
            inset: 0,
            borderRadius: Math.max(3, Math.round(s * 0.2)),
            background: `color-mix(in srgb, ${layout.color} 16%, transparent)`,
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
          }}
        >
          <KindGlyph icon={layout.icon} size={layout.glyph} color={layout.color} />
        </span>
        {layout.emblem !== null && <Emblem size={layout.emblem} />}
      </span>
    );
  }
  // A sheet of paper with a folded top-right corner, tinted by the kind's colour: one small vector
  // picture (filled paths paint far cheaper than boxes cut by clip paths, many times a frame).
  const fold = Math.round(s * 0.22);
  const width = Math.round(s * 0.78);
  const left = Math.round((s - width) / 2);
  const r = Math.max(2, Math.round(s * 0.05));
  const x0 = left + 0.5;
  const x1 = left + width - 0.5;
  const y1 = s - 0.5;
  const sheet =
    `M${x0 + r} 0.5H${x1 - fold}L${x1} ${fold + 0.5}V${y1 - r}Q${x1} ${y1} ${x1 - r} ${y1}` +
    `H${x0 + r}Q${x0} ${y1} ${x0} ${y1 - r}V${0.5 + r}Q${x0} 0.5 ${x0 + r} 0.5Z`;
  return (
    <span style={box}>
      <svg width={s} height={s} style={{ position: "absolute", inset: 0 }} aria-hidden>
        <path
          d={sheet}
          style={{
            fill: `color-mix(in srgb, ${layout.color} 12%, var(--mantine-color-body))`,
            stroke: `color-mix(in srgb, ${layout.color} 45%, transparent)`,
          }}
        />
        <path
          d={`M${x1 - fold} 0.5L${x1} ${fold + 0.5}H${x1 - fold}Z`}
          style={{ fill: `color-mix(in srgb, ${layout.color} 35%, transparent)` }}
        />
      </svg>
      <span
        style={{
          position: "absolute",
          left: 0,
          right: 0,
          top: layout.glyphTop ?? Math.round((s - layout.glyph) / 2),
          display: "flex",
          justifyContent: "center",
        }}
      >
        <KindGlyph icon={layout.icon} size={layout.glyph} color={layout.color} />
      </span>
      {layout.badge && (
        <span
          style={{
            position: "absolute",
            left: 0,
            right: 0,
            bottom: Math.round(s * 0.12),
            textAlign: "center",
            fontSize: layout.badge.fontSize,
            fontWeight: 700,
            lineHeight: 1,
            letterSpacing: 0.3,
            textTransform: "uppercase",
            color: layout.color,
          }}
        >
          {layout.badge.text}
        </span>
      )}
      {layout.emblem !== null && <Emblem size={layout.emblem} />}
    </span>
  );
}
