// The small browser of a folder or a local archive in the preview hosts: it walks into the folders
// inside and previews the files without moving the pane. Its header says where it is (the crumbs, or
// the file previewed) and how many items there are; pictures show as tiles above the list.
import { Alert, Badge, Button, Skeleton, Text, UnstyledButton } from "@mantine/core";
import { IconChevronRight, IconFolder } from "@tabler/icons-react";
import { useEffect, useState } from "react";

import { EntryIcon } from "../files/icons";
import { archiveLabel } from "../files/kinds";
import { formatSize } from "../format/format";
import type { FileMeta } from "../ipc/commands.gen";
import { fileUrl } from "../ipc/paths";
import { requestThumbnail } from "../listing/thumbnails";
import { crumbs, LIST_LIMIT, moreNote, showsPictures, type Summary } from "../archives/summary";
import { Preview } from "./PreviewView";
import type { PreviewEntry } from "./kinds";
import { useBrowser, type BrowserState } from "./useBrowser";

export interface BrowserProps {
  entry: PreviewEntry;
  summary: Summary;
  showHidden: boolean;
  thumbnails: boolean;
  split: boolean;
}

function PictureTile({
  file,
  viewed,
  onView,
  onFailed,
}: {
  file: FileMeta;
  viewed: boolean;
  onView: () => void;
  onFailed: () => void;
}) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    const controller = new AbortController();
    requestThumbnail(file.path, controller.signal).then(
      (path) => setSrc(fileUrl(path)),
      () => !controller.signal.aborted && onFailed(),
    );
    return () => controller.abort();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [file.path]);
  return (
    <UnstyledButton className="contents-tile" aria-label={`Preview ${file.name}`} aria-pressed={viewed} onClick={onView}>
      {src ? <img src={src} alt="" onError={onFailed} /> : <Skeleton height="100%" />}
    </UnstyledButton>
  );
}

// The preview of the file chosen, or the words that ask for one.
function previewPane(b: BrowserState) {
  const { selected, viewRef, onViewKey } = b;
  return (
    <div
      className="contents-browser__view"
      ref={viewRef}
      tabIndex={-1}
      aria-label={selected ? `Preview of ${selected.name}` : undefined}
      onKeyDown={onViewKey}
    >
      {selected ? (
        <Preview entry={selected} key={selected.path} />
      ) : (
        <Text size="sm" c="dimmed">
          Choose a file to preview it <kbd>↑</kbd> <kbd>↓</kbd>
        </Text>
      )}
    </div>
  );
}

// The files of the folder shown, or its error, its placeholder while it loads, or the words for an
// empty one.
function fileList(b: BrowserState, props: BrowserProps) {
  const { summary } = props;
  const { error, entries, trail, folderName, listRef, onListKey, selected, open } = b;
  return error ? (
    <Alert color="red" role="alert">
      {error}
    </Alert>
  ) : !entries ? (
    <div>
      {[0, 1, 2, 3].map((i) => (
        <Skeleton key={i} height={22} mb={4} />
      ))}
    </div>
  ) : entries.length === 0 ? (
    <Text size="sm" c="dimmed">
      {summary.archive
        ? "Empty archive"
        : trail.length > (summary.inside !== null ? 1 : 0)
          ? "This folder is empty"
          : "Empty folder"}
    </Text>
  ) : (
    <div className="contents-browser__files">
      <div role="listbox" aria-label={`Files in ${folderName}`} ref={listRef} className="contents-list" onKeyDown={onListKey}>
        {entries.slice(0, LIST_LIMIT).map((e) => (
          <div
            key={e.name}
            role="option"
            aria-selected={selected?.name === e.name}
            tabIndex={0}
            data-name={e.name}
            className="contents-list__row"
            onClick={() => open(e)}
          >
            <EntryIcon entry={e} size={16} />
            <span className="contents-list__name">{e.name}</span>
            {e.is_dir ? (
              <>
                {e.child_count !== null && (
                  <span className="contents-list__aside">
                    {e.child_count.toLocaleString("en-US")} {e.child_count === 1 ? "item" : "items"}
                  </span>
                )}
                <IconChevronRight size={14} aria-hidden />
              </>
            ) : (
              <span className="contents-list__aside">{formatSize(e.size)}</span>
            )}
          </div>
        ))}
      </div>
      {moreNote(entries.length) && (
        <Text size="xs" c="dimmed">
          {moreNote(entries.length)}
        </Text>
      )}
    </div>
  );
}

function BrowserHeader({ b, props, position }: { b: BrowserState; props: BrowserProps; position: number }) {
  const { entry, summary } = props;
  const { selected, trail, setTrail, folderName, files, entries, back, goUp } = b;
  const viewing = selected !== null && !b.wide;
  return (
    <header className="contents-browser__header">
      {viewing && !summary.single && (
        <Button size="compact-xs" variant="subtle" title="Back to the files (⌫)" onClick={back}>
          Back to the files
        </Button>
      )}
      {summary.archive ? (
        <Badge size="sm" variant="outline" title={`${archiveLabel(entry.name)} archive · previewed without extracting`}>
          {archiveLabel(entry.name)}
        </Badge>
      ) : (
        <IconFolder size={16} aria-hidden />
      )}
      {viewing ? (
        <span className="contents-browser__file">
          {trail.length > 0 ? `${folderName}/` : ""}
          <strong>{selected.name}</strong>
        </span>
      ) : (
        <nav aria-label={summary.archive ? "Folder in the archive" : "Folder"} className="contents-crumbs">
          {crumbs(entry.name, trail).map((c, i, all) =>
            c.kind === "more" ? (
              <UnstyledButton key="more" title={c.hidden.join("/")} aria-label={c.up} onClick={goUp}>
                …
              </UnstyledButton>
            ) : (
              <UnstyledButton
                key={c.level}
                aria-current={i === all.length - 1 ? "location" : undefined}
                onClick={() => setTrail(trail.slice(0, Math.max(c.level, summary.inside !== null ? 1 : 0)))}
              >
                {c.name}
              </UnstyledButton>
            ),
          )}
        </nav>
      )}
      <Text size="xs" c="dimmed" className="contents-browser__count" title={viewing ? "↑ ↓ to flip through" : undefined}>
        {viewing
          ? `${position} of ${files.length}`
          : entries
            ? `${entries.length.toLocaleString("en-US")} ${entries.length === 1 ? "item" : "items"}`
            : ""}
      </Text>
    </header>
  );
}

export function Browser(props: BrowserProps) {
  const { summary } = props;
  const b = useBrowser(props);
  const { box, wide, failed, setFailed, selected, atRoot, files, open } = b;
  const position = selected ? files.findIndex((f) => f.name === selected.name) + 1 : 0;
  const viewing = selected !== null && !wide;
  const pictures = showsPictures(summary, atRoot, props.thumbnails) ? summary.images.filter((i) => !failed.has(i.path)) : [];
  const view = previewPane(b);
  const list = fileList(b, props);
  return (
    <section className="contents-browser" aria-label="Contents browser" data-testid="contents-browser" ref={box}>
      <BrowserHeader b={b} props={props} position={position} />
      {!viewing && pictures.length > 0 && (
        <div className="contents-tiles">
          {pictures.map((p) => (
            <PictureTile
              key={p.path}
              file={p}
              viewed={selected?.path === p.path}
              onView={() => open(p)}
              onFailed={() => setFailed((f) => new Set(f).add(p.path))}
            />
          ))}
        </div>
      )}
      {viewing ? (
        view
      ) : wide ? (
        <div className="contents-browser__wide">
          {list}
          {view}
        </div>
      ) : (
        list
      )}
    </section>
  );
}
