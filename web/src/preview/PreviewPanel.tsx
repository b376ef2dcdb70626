// The preview panel at the right edge: the preview of the entry under the active tab's cursor and its facts.
import { useEffect, useState } from "react";
import { ActionIcon, Group } from "@mantine/core";
import { IconLayoutBottombar, IconX } from "@tabler/icons-react";
import { KINDS, kindOf, typeLabel } from "../files/kinds";
import { formatModified, formatSize, permissionText } from "../format/format";
import { versionKey } from "./kinds";
import type { PreviewEntry } from "./kinds";
import type { PreviewInfo } from "./load";
import { Preview } from "./PreviewView";
import { Contents, contentsLocation } from "../archives";
import { TypeActions, type TypeActionButton } from "./TypeActions";
import { displayPath } from "../ipc/location";

export interface PreviewPanelProps {
  entry: PreviewEntry | null;
  width: number;
  onClose: () => void;
  onWidth: (width: number) => void;
  // Whether hidden entries count in the summaries of folders and archives.
  showHidden?: boolean;
  thumbnails?: boolean;
  // Moves the preview into the bottom panel.
  onMove: () => void;
  // The type actions of the entry (none when none applies).
  actions?: readonly TypeActionButton[];
  // The shortcut texts of the toggle and of the move ("" when unbound).
  shortcuts?: { toggle: string; move: string };
}

export const PANEL_MIN = 240;
export const PANEL_MAX = 640;
export const PANEL_DEFAULT = 320;

export function clampWidth(w: number): number {
  return Math.min(PANEL_MAX, Math.max(PANEL_MIN, Math.round(w)));
}

function parentOf(path: string): string {
  const bare = displayPath(path);
  const slash = bare.lastIndexOf("/");
  return slash > 0 ? bare.slice(0, slash) : "/";
}

export function facts(entry: PreviewEntry, info: PreviewInfo | null): [string, string][] {
  const rows: [string, string][] = [["Kind", typeLabel(entry)]];
  if (!entry.is_dir) rows.push(["Size", formatSize(entry.size)]);
  if (info && info.version === versionKey(entry)) {
    if (info.title) rows.push(["Title", info.title]);
    if (info.author) rows.push(["Author", info.author]);
    if (info.dimensions) rows.push(["Dimensions", `${info.dimensions} px`]);
    if (info.duration) rows.push(["Duration", info.duration]);
    if (info.lines !== undefined) rows.push(["Lines", info.lines.toLocaleString("en-US")]);
    if (info.pages !== undefined) rows.push(["Pages", info.pages.toLocaleString("en-US")]);
    if (info.slides !== undefined) rows.push(["Slides", info.slides.toLocaleString("en-US")]);
    if (info.sheets !== undefined) rows.push(["Worksheets", info.sheets.toLocaleString("en-US")]);
    if (info.words !== undefined) rows.push(["Words", info.words.toLocaleString("en-US")]);
  }
  if (entry.modified !== null) rows.push(["Modified", formatModified(entry.modified)]);
  if (entry.mode !== null)
    rows.push([
      "Permissions",
      `${permissionText(entry.mode, entry.is_dir).slice(1)} ${(entry.mode & 0o777).toString(8).padStart(3, "0")}`,
    ]);
  rows.push(["Where", parentOf(entry.path)]);
  return rows;
}

// The kind dot, the kind label and " · " with a folder's item count (when known) or a file's size.
export function KindCaption({ entry }: { entry: PreviewEntry }) {
  const kind = KINDS[kindOf(entry)];
  const count = entry.child_count;
  const amount = entry.is_dir
    ? count !== null && count !== undefined
      ? ` · ${count.toLocaleString("en-US")} ${count === 1 ? "item" : "items"}`
      : ""
    : ` · ${formatSize(entry.size)}`;
  return (
    <span className="preview-panel__kind" data-testid="preview-kind">
      <span className="preview-panel__dot" style={{ background: kind.color }} /> {kind.label}
      {amount}
    </span>
  );
}

export function PreviewPanel({
  entry,
  width,
  onClose,
  onWidth,
  onMove,
  showHidden = false,
  thumbnails = true,
  actions = [],
  shortcuts = { toggle: "", move: "" },
}: PreviewPanelProps) {
  const [info, setInfo] = useState<PreviewInfo | null>(null);
  useEffect(() => setInfo(null), [entry?.path]);
  const startDrag = (e: React.PointerEvent) => {
    const x0 = e.clientX;
    const w0 = width;
    const onMove = (m: PointerEvent) => onWidth(clampWidth(w0 + (x0 - m.clientX)));
    const onUp = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  };
  return (
    <aside className="preview-panel" aria-label="Preview panel" style={{ width }} data-testid="preview-panel">
      <div
        className="preview-panel__resizer"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize preview panel"
        aria-valuemin={PANEL_MIN}
        aria-valuemax={PANEL_MAX}
        aria-valuenow={width}
        tabIndex={0}
        title="Drag to resize · double-click to reset"
        onPointerDown={startDrag}
        onDoubleClick={() => onWidth(PANEL_DEFAULT)}
        onKeyDown={(e) => {
          if (e.altKey || e.ctrlKey || e.metaKey) return;
          const step = e.shiftKey ? 40 : 10;
          if (e.key === "ArrowLeft") onWidth(clampWidth(width + step));
          else if (e.key === "ArrowRight") onWidth(clampWidth(width - step));
          else if (e.key === "Home" || e.key === "Enter") onWidth(PANEL_DEFAULT);
        }}
      />
      <header className="preview-panel__header">
        <h2>Preview</h2>
        <Group gap={2}>
          <ActionIcon
            variant="subtle"
            aria-label="Move preview to bottom panel"
            title={shortcuts.move ? `Move to bottom panel (${shortcuts.move})` : "Move to bottom panel"}
            onClick={onMove}
          >
            <IconLayoutBottombar size={16} />
          </ActionIcon>
          <ActionIcon
            variant="subtle"
            aria-label="Close preview panel"
            title={shortcuts.toggle ? `Close preview (${shortcuts.toggle})` : "Close preview"}
            onClick={onClose}
          >
            <IconX size={16} />
          </ActionIcon>
        </Group>
      </header>
      {!entry ? (
        <div className="preview-panel__empty">
          <strong>Nothing selected</strong>
          <p>Move the cursor onto a file to see its preview and details.</p>
        </div>
      ) : (
        <div className="preview-panel__body" key={entry.path}>
          {contentsLocation(entry) === null && <Preview entry={entry} onInfo={setInfo} />}
          <div className="preview-panel__heading" data-testid="preview-panel-name">
            <strong>{entry.name}</strong>
            <KindCaption entry={entry} />
          </div>
          {actions.length > 0 && (
            <section aria-label="Actions" data-testid="preview-panel-actions">
              <h3>Actions</h3>
              <TypeActions actions={actions} />
            </section>
          )}
          <h3>Information</h3>
          <dl className="preview-panel__facts">
            {facts(entry, info).map(([label, value]) => (
              <div key={label}>
                <dt>{label}</dt>
                <dd title={value}>{value}</dd>
              </div>
            ))}
          </dl>
          {contentsLocation(entry) !== null && (
            <Contents entry={entry} mode="auto" showHidden={showHidden} thumbnails={thumbnails} />
          )}
        </div>
      )}
    </aside>
  );
}
