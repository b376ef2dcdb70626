// The preview panel at the right edge: the preview of the entry under the active tab's cursor and its facts.
import { useState } from "react";
import { ActionIcon, Group } from "@mantine/core";
import { IconLayoutBottombar, IconX } from "@tabler/icons-react";
import { KINDS, kindOf } from "../files/kinds";
import { formatFullDate, formatMediumDate, formatNumber, formatSize, permissionText } from "../format/format";
import { versionKey } from "./kinds";
import type { PreviewEntry } from "./kinds";
import type { PreviewInfo } from "./load";
import { Preview } from "./PreviewView";
import { contentsLocation, MeasuredSize, UnpackedSize } from "../archives";
import { ContentsBrowser, ContentsSummary, useContents, type ContentsState } from "./Contents";
import { TypeActions, type TypeActionButton } from "./TypeActions";
import { displayPath } from "../ipc/location";

interface PreviewPanelProps {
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

const PANEL_MIN = 240;
const PANEL_MAX = 640;
const PANEL_DEFAULT = 320;

function clampWidth(w: number): number {
  return Math.min(PANEL_MAX, Math.max(PANEL_MIN, Math.round(w)));
}

function parentOf(path: string): string {
  const bare = displayPath(path);
  const slash = bare.lastIndexOf("/");
  return slash > 0 ? bare.slice(0, slash) : "/";
}

// One row of "Information". A measured row ("size" of a folder, "unpacked" of an archive) shows the
// measured size control in place of a value.
interface Fact {
  label: string;
  value: string;
  title?: string;
  measured?: "size" | "unpacked";
}

export function facts(entry: PreviewEntry, info: PreviewInfo | null): Fact[] {
  const rows: Fact[] = [{ label: "Kind", value: KINDS[kindOf(entry)].label }];
  if (entry.is_dir) rows.push({ label: "Size", value: "", measured: "size" });
  else
    rows.push({
      label: "Size",
      value: formatSize(entry.size),
      title: entry.size >= 1000 ? `${formatNumber(entry.size)} bytes` : undefined,
    });
  if (!entry.is_dir && contentsLocation(entry) !== null) rows.push({ label: "Unpacked", value: "", measured: "unpacked" });
  const add = (label: string, value: string | undefined) => value && rows.push({ label, value });
  const count = (label: string, n: number | undefined) => n !== undefined && add(label, n.toLocaleString("en-US"));
  if (info && info.version === versionKey(entry)) {
    add("Title", info.title);
    add("Author", info.author);
    add("Dimensions", info.dimensions && `${info.dimensions} px`);
    add("Duration", info.duration);
    count("Lines", info.lines);
    count("Pages", info.pages);
    count("Slides", info.slides);
    count("Worksheets", info.sheets);
    count("Words", info.words);
  }
  if (entry.modified !== null)
    rows.push({ label: "Modified", value: formatMediumDate(entry.modified), title: formatFullDate(entry.modified) });
  if (entry.mode !== null)
    rows.push({
      label: "Permissions",
      value: `${permissionText(entry.mode, entry.is_dir).slice(1)} ${(entry.mode & 0o777).toString(8).padStart(3, "0")}`,
    });
  const where = parentOf(entry.path);
  rows.push({ label: "Where", value: where, title: where });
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

// The body for one entry, made again when the entry's path changes: the preview (or the contents
// browser of a folder or an archive), the heading, the actions, the summary and the facts.
function PanelBody({
  entry,
  showHidden,
  thumbnails,
  actions,
}: {
  entry: PreviewEntry;
  showHidden: boolean;
  thumbnails: boolean;
  actions: readonly TypeActionButton[];
}) {
  const [info, setInfo] = useState<PreviewInfo | null>(null);
  const browsed = contentsLocation(entry) !== null;
  // Folders and archives only: the hook's listing and measurement are not started for other files.
  return browsed ? (
    <BrowsedBody entry={entry} showHidden={showHidden} thumbnails={thumbnails} actions={actions} />
  ) : (
    <div className="preview-panel__body">
      <Preview entry={entry} onInfo={setInfo} />
      <PanelHeading entry={entry} actions={actions} />
      <Information entry={entry} info={info} contents={null} />
    </div>
  );
}

function BrowsedBody(props: {
  entry: PreviewEntry;
  showHidden: boolean;
  thumbnails: boolean;
  actions: readonly TypeActionButton[];
}) {
  const contents = useContents(props.entry, "auto", props.showHidden);
  return (
    <div className="preview-panel__body">
      <ContentsBrowser contents={contents} showHidden={props.showHidden} thumbnails={props.thumbnails} />
      <PanelHeading entry={props.entry} actions={props.actions} />
      <ContentsSummary contents={contents} facts />
      <Information entry={props.entry} info={null} contents={contents} />
    </div>
  );
}

function PanelHeading({ entry, actions }: { entry: PreviewEntry; actions: readonly TypeActionButton[] }) {
  return (
    <>
      <div className="preview-panel__heading" data-testid="preview-panel-name">
        <strong>{entry.name}</strong>
        <KindCaption entry={entry} />
        {entry.tags && entry.tags.length > 0 && (
          <span className="preview-panel__tags" aria-label="Tags">
            {entry.tags.map((tag) => (
              <span key={tag} className="preview-panel__tag" data-testid="preview-tag">
                {tag}
              </span>
            ))}
          </span>
        )}
      </div>
      {actions.length > 0 && (
        <section aria-label="Actions" data-testid="preview-panel-actions">
          <h3>Actions</h3>
          <TypeActions actions={actions} />
        </section>
      )}
    </>
  );
}

function Information({
  entry,
  info,
  contents,
}: {
  entry: PreviewEntry;
  info: PreviewInfo | null;
  contents: ContentsState | null;
}) {
  return (
    <section aria-label="Information" data-testid="preview-panel-information">
      <h3>Information</h3>
      <dl className="preview-panel__facts">
        {facts(entry, info).map((row) => (
          <div key={row.label}>
            <dt>{row.label}</dt>
            {row.measured && contents ? (
              <dd>
                {row.measured === "size" ? (
                  <MeasuredSize m={contents.m} prominent={false} />
                ) : (
                  <UnpackedSize m={contents.m} size={entry.size} prominent={false} />
                )}
              </dd>
            ) : (
              <dd title={row.title}>{row.value}</dd>
            )}
          </div>
        ))}
      </dl>
    </section>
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
        <PanelBody key={entry.path} entry={entry} showHidden={showHidden} thumbnails={thumbnails} actions={actions} />
      )}
    </aside>
  );
}
