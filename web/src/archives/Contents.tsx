// The summary of a folder or a local archive in the preview hosts, and the small browser that walks into
// it and previews the files inside without moving the pane.
import { useEffect, useRef, useState } from "react";
import { Alert, Badge, Button, Group, Loader, Skeleton, Text, UnstyledButton } from "@mantine/core";
import { IconChevronRight, IconFolder } from "@tabler/icons-react";

import { EntryIcon } from "../files/icons";
import { archiveLabel } from "../files/kinds";
import { formatSize } from "../format/format";
import { cancelOperation, folderSize, listEntries, previewText, type FileMeta } from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import { fileUrl } from "../ipc/paths";
import { requestThumbnail } from "../listing/thumbnails";
import { opId } from "../ipc/invoke";
import { Preview } from "../preview/PreviewView";
import type { PreviewEntry } from "../preview/kinds";
import {
  barName,
  barShares,
  browserEntries,
  cleanReadme,
  contentsLocation,
  countsLine,
  crumbs,
  focusAround,
  LIST_LIMIT,
  measureButton,
  measuredText,
  moreNote,
  nearbyLocation,
  showsPictures,
  WIDE_FROM,
  singleTopFolder,
  summarise,
  unpackedText,
  type Measured,
  type MeasureState,
  type Step,
  type Summary,
} from "./summary";
import "./contents.css";

export interface ContentsProps {
  entry: PreviewEntry;
  // "auto": the preview panel (the total is measured on its own); "request": the quick view.
  mode: "auto" | "request";
  showHidden: boolean;
  // Whether pictures show as thumbnails.
  thumbnails?: boolean;
}

type Loaded = { status: "loading" } | { status: "ready"; summary: Summary } | { status: "error"; error: string };

const LIST_AFTER = 120;
const MEASURE_AFTER = 400;

function useSummary(entry: PreviewEntry, location: string, showHidden: boolean): Loaded {
  const [loaded, setLoaded] = useState<Loaded>({ status: "loading" });
  const archive = !entry.is_dir;
  useEffect(() => {
    let live = true;
    setLoaded({ status: "loading" });
    const timer = window.setTimeout(async () => {
      try {
        const listing = await listEntries({ path: location });
        const top = archive ? singleTopFolder(listing) : null;
        const inner = top ? await listEntries({ path: top.path }) : listing;
        if (live)
          setLoaded({
            status: "ready",
            summary: summarise(location, top?.path ?? location, top?.name ?? null, inner, archive, showHidden),
          });
      } catch (e) {
        if (live) setLoaded({ status: "error", error: normalise(e).message });
      }
    }, LIST_AFTER);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [location, entry.modified, archive, showHidden]);
  return loaded;
}

export interface Measure {
  state: MeasureState;
  start: () => void;
  stop: () => void;
}

// A measured total: `key` names what is measured (a new key starts over), `run` measures under an
// operation id (of kind `kind`); it starts by itself `startAfter` ms after the key changed, or on request
// when null.
export function useMeasure(
  key: string,
  startAfter: number | null,
  run: (opId: string) => Promise<unknown>,
  kind = "folder-size",
): Measure {
  const [state, setState] = useState<MeasureState>({ state: "idle" });
  const running = useRef<string | null>(null);
  const stop = () => {
    if (running.current) void cancelOperation({ opId: running.current }).catch(() => undefined);
    running.current = null;
    setState({ state: "idle" });
  };
  const start = () => {
    const id = opId(kind);
    running.current = id;
    setState({ state: "busy" });
    run(id).then(
      (total) => {
        if (running.current === id) {
          running.current = null;
          setState({ state: "done", total: total as Measured });
        }
      },
      (e: unknown) => {
        if (running.current !== id) return;
        running.current = null;
        const failure = normalise(e);
        setState(failure.kind === "cancelled" ? { state: "idle" } : { state: "error", error: failure.message });
      },
    );
  };
  useEffect(() => {
    setState({ state: "idle" });
    const timer = startAfter === null ? null : window.setTimeout(start, startAfter);
    return () => {
      if (timer !== null) window.clearTimeout(timer);
      if (running.current) void cancelOperation({ opId: running.current }).catch(() => undefined);
      running.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, startAfter]);
  return { state, start, stop };
}

export function MeasuredSize({ m, prominent }: { m: Measure; prominent: boolean }) {
  // The button gives way to another (Calculate, Stop, the result): the focus stays around the control.
  const keepFocus = (run: () => void) => (e: React.MouseEvent<HTMLButtonElement>) => {
    const around = focusAround(e.currentTarget);
    run();
    around?.focus({ preventScroll: true });
  };
  return (
    <span className="contents-measure" aria-live="polite" data-testid="measured-size">
      {m.state.state === "done" ? (
        <>
          {measuredText(m.state.total).size}{" "}
          <Text span size="xs" c="dimmed">
            {measuredText(m.state.total).aside}
          </Text>
        </>
      ) : m.state.state === "busy" ? (
        <>
          Calculating…{" "}
          <Button size="compact-xs" variant="subtle" onClick={keepFocus(m.stop)}>
            Stop
          </Button>
        </>
      ) : (
        <Button
          size="compact-xs"
          variant={prominent ? "light" : "subtle"}
          title="Add up everything inside, including subfolders"
          onClick={keepFocus(m.start)}
        >
          {measureButton(m.state, prominent)}
        </Button>
      )}
    </span>
  );
}

// The unpacked total of an archive of `size` bytes once measured, the measured size control before.
export function UnpackedSize({ m, size, prominent }: { m: Measure; size: number; prominent: boolean }) {
  if (m.state.state !== "done") return <MeasuredSize m={m} prominent={prominent} />;
  const text = unpackedText(m.state.total, size);
  return (
    <>
      {text.size}{" "}
      <Text span size="xs" c="dimmed">
        {text.aside}
      </Text>
    </>
  );
}

function Readme({ file }: { file: FileMeta }) {
  const [text, setText] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    const id = opId("readme");
    setText(undefined);
    previewText({ path: file.path, opId: id }).then(
      (c) => live && setText(cleanReadme((c as { text: string }).text)),
      () => live && setText(null),
    );
    return () => {
      live = false;
      void cancelOperation({ opId: id }).catch(() => undefined);
    };
  }, [file.path, file.modified]);
  if (text === null || text === "") return null;
  return (
    <section className="contents-readme" aria-label={file.name}>
      <h3>{file.name}</h3>
      {text === undefined ? <Skeleton height={60} /> : <p data-testid="contents-readme">{text}</p>}
    </section>
  );
}

function SummaryView({
  summary,
  mode,
  m,
  size,
  totals,
}: {
  summary: Summary;
  mode: ContentsProps["mode"];
  m: Measure;
  size: number;
  // Whether the size (or the unpacked total) is a row of the summary.
  totals: boolean;
}) {
  const shares = barShares(summary.kinds);
  const partial = m.state.state === "done" && m.state.total.partial;
  const empty = summary.dirs === 0 && summary.files === 0;
  return (
    <div className="contents-summary" data-testid="contents-summary">
      {summary.archive && partial && (
        <Text size="xs" role="status">
          Too large to read whole for a preview: only the start of this archive is shown.
        </Text>
      )}
      {summary.projects.length > 0 && (
        <Group gap={4}>
          {summary.projects.map((p) => (
            <Badge key={p} size="sm" variant="light">
              {p}
            </Badge>
          ))}
        </Group>
      )}
      <section aria-label="Contents">
        <h3>Contents</h3>
        <p data-testid="contents-counts">{countsLine(summary)}</p>
        {summary.files > 0 && (
          <>
            <div className="contents-bar" role="img" aria-label={barName(summary.kinds)}>
              {summary.kinds.map((g, i) => (
                <span key={g.kind} style={{ flexGrow: shares[i], background: g.color }} />
              ))}
            </div>
            <ul className="contents-legend">
              {summary.kinds.map((g) => (
                <li key={g.kind}>
                  <span className="contents-dot" style={{ background: g.color }} /> {g.label}{" "}
                  <span>{g.count.toLocaleString("en-US")}</span> <span>{formatSize(g.bytes)}</span>
                </li>
              ))}
            </ul>
          </>
        )}
      </section>
      {totals && (
        <dl className="contents-facts">
          {summary.archive ? (
            <div>
              <dt>Unpacked</dt>
              <dd>
                <UnpackedSize m={m} size={size} prominent={mode === "request"} />
              </dd>
            </div>
          ) : (
            (mode === "auto" || !empty) && (
              <div>
                <dt>{mode === "request" ? "Total size" : "Size"}</dt>
                <dd>
                  <MeasuredSize m={m} prominent={mode === "request"} />
                </dd>
              </div>
            )
          )}
        </dl>
      )}
      {summary.readme && <Readme file={summary.readme} />}
    </div>
  );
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

function useWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

function Browser(props: { entry: PreviewEntry; summary: Summary; showHidden: boolean; thumbnails: boolean; split: boolean }) {
  const { entry, summary, showHidden } = props;
  const box = useRef<HTMLElement>(null);
  const width = useWidth(box);
  const wide = props.split && width >= WIDE_FROM;
  const [failed, setFailed] = useState<ReadonlySet<string>>(new Set());
  const initial: Step[] = summary.inside !== null ? [{ name: summary.inside, path: summary.root }] : [];
  const [trail, setTrail] = useState<Step[]>(initial);
  const [selected, setSelected] = useState<FileMeta | null>(summary.single);
  const [listing, setListing] = useState<{ path: string; entries: FileMeta[] } | { path: string; error: string } | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<HTMLDivElement>(null);
  const focusName = useRef<string | null>(null);
  const current = trail.length > 0 ? trail[trail.length - 1].path : summary.path;
  const atRoot = current === summary.root;
  useEffect(() => {
    if (current === summary.root) return;
    let live = true;
    setListing(null);
    listEntries({ path: current }).then(
      (entries) => live && setListing({ path: current, entries }),
      (e: unknown) => live && setListing({ path: current, error: normalise(e).message }),
    );
    return () => {
      live = false;
    };
  }, [current, summary.root]);
  const raw = atRoot ? summary.entries : listing && listing.path === current && "entries" in listing ? listing.entries : null;
  const error = !atRoot && listing && listing.path === current && "error" in listing ? listing.error : null;
  const entries = raw ? browserEntries(raw, showHidden) : null;
  const files = entries?.filter((e) => !e.is_dir) ?? [];
  const folderName = trail.length > 0 ? trail[trail.length - 1].name : entry.name;

  useEffect(() => {
    if (!entries || !focusName.current) return;
    const name = focusName.current;
    focusName.current = null;
    listRef.current?.querySelector<HTMLElement>(`[data-name="${CSS.escape(name)}"]`)?.focus();
  });

  const goUp = () => {
    if (trail.length === 0 || (summary.inside !== null && trail.length === 1)) return;
    focusName.current = trail[trail.length - 1].name;
    setTrail(trail.slice(0, -1));
  };
  const open = (e: FileMeta) => {
    if (e.is_dir) setTrail([...trail, { name: e.name, path: e.path }]);
    else {
      setSelected(e);
      if (!wide) window.setTimeout(() => viewRef.current?.focus(), 0);
    }
  };
  const back = () => {
    if (!selected) return;
    focusName.current = selected.name;
    setSelected(null);
  };

  // Keys handled here stop: the quick view around flips its own entries with the same keys.
  const onListKey = (ev: React.KeyboardEvent) => {
    if (ev.altKey || ev.ctrlKey || ev.metaKey || !entries) return;
    const rows = [...(listRef.current?.querySelectorAll<HTMLElement>("[data-name]") ?? [])];
    const at = rows.indexOf(document.activeElement as HTMLElement);
    const move = (i: number) => {
      ev.preventDefault();
      ev.stopPropagation();
      const row = rows[Math.max(0, Math.min(rows.length - 1, i))];
      row?.focus();
      const file = entries.find((e) => e.name === row?.dataset.name);
      if (wide && file && !file.is_dir) setSelected(file);
    };
    if (ev.key === "ArrowDown") move(at + 1);
    else if (ev.key === "ArrowUp") move(at - 1);
    else if (ev.key === "Home") move(0);
    else if (ev.key === "End") move(rows.length - 1);
    else if (ev.key === "Enter" || ev.key === "ArrowRight") {
      const row = entries.find((e) => e.name === rows[at]?.dataset.name);
      if (row) {
        ev.preventDefault();
        ev.stopPropagation();
        open(row);
      }
    } else if (ev.key === "ArrowLeft" || ev.key === "Backspace") {
      ev.preventDefault();
      ev.stopPropagation();
      goUp();
    }
  };
  const onViewKey = (ev: React.KeyboardEvent) => {
    const t = ev.target as HTMLElement;
    if (ev.altKey || ev.ctrlKey || ev.metaKey || ["INPUT", "TEXTAREA", "VIDEO", "AUDIO"].includes(t.tagName)) return;
    if (summary.single || !selected) return;
    const at = files.findIndex((f) => f.name === selected.name);
    if (ev.key === "ArrowDown" || ev.key === "ArrowUp") {
      ev.preventDefault();
      ev.stopPropagation();
      const next = files[at + (ev.key === "ArrowDown" ? 1 : -1)];
      if (next) setSelected(next);
    } else if (ev.key === "ArrowLeft" || ev.key === "Backspace") {
      ev.preventDefault();
      ev.stopPropagation();
      back();
    }
  };

  const position = selected ? files.findIndex((f) => f.name === selected.name) + 1 : 0;
  const viewing = selected !== null && !wide;
  const pictures = showsPictures(summary, atRoot, props.thumbnails) ? summary.images.filter((i) => !failed.has(i.path)) : [];
  const view = (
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
  const list = error ? (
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
  return (
    <section className="contents-browser" aria-label="Contents browser" data-testid="contents-browser" ref={box}>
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

// What the summary and the browser of a folder or a local archive file share: its listing and its
// measured total.
export interface ContentsState {
  entry: PreviewEntry;
  mode: ContentsProps["mode"];
  loaded: Loaded;
  m: Measure;
}

export function useContents(entry: PreviewEntry, mode: ContentsProps["mode"], showHidden: boolean): ContentsState {
  const location = contentsLocation(entry) ?? "";
  const loaded = useSummary(entry, location, showHidden);
  const archive = !entry.is_dir;
  const measureAfter = mode === "auto" ? (nearbyLocation(location) ? MEASURE_AFTER : null) : archive ? 0 : null;
  const m = useMeasure(location, measureAfter, (id) => folderSize({ path: location, opId: id }));
  return { entry, mode, loaded, m };
}

// The summary alone. `facts`: the size and the unpacked total are shown as facts beside it, not in it.
export function ContentsSummary({ contents, facts = false }: { contents: ContentsState; facts?: boolean }) {
  const { loaded, mode, m, entry } = contents;
  if (loaded.status !== "ready") return null;
  return <SummaryView summary={loaded.summary} mode={mode} m={m} size={entry.size} totals={!facts} />;
}

// The browser alone, with the listing's error or its placeholder while it loads.
export function ContentsBrowser({
  contents,
  showHidden,
  thumbnails = true,
}: {
  contents: ContentsState;
  showHidden: boolean;
  thumbnails?: boolean;
}) {
  const { loaded, entry, mode } = contents;
  if (loaded.status === "error")
    return (
      <Alert color="red" role="alert" data-testid="contents-error">
        {loaded.error || "Cannot list this folder"}
      </Alert>
    );
  if (loaded.status === "loading")
    return (
      <div className="contents-summary" aria-busy>
        <Skeleton height={12} />
        <Loader size="xs" aria-label="Loading" />
      </div>
    );
  return (
    // Focusable, so that the focus has a place to stay inside whichever host shows the browser.
    <div className="contents" key={contentsLocation(entry) ?? ""} tabIndex={-1}>
      <Browser
        entry={entry}
        summary={loaded.summary}
        showHidden={showHidden}
        thumbnails={thumbnails}
        split={mode === "request"}
      />
    </div>
  );
}

// The summary and the browser of a folder or a local archive file; null for anything else.
export function Contents({ entry, mode, showHidden, thumbnails = true }: ContentsProps) {
  const contents = useContents(entry, mode, showHidden);
  const { loaded } = contents;
  if (loaded.status !== "ready") return <ContentsBrowser contents={contents} showHidden={showHidden} />;
  return (
    // Focusable, so that the focus has a place to stay inside whichever host shows the summary.
    <div className="contents" key={contentsLocation(entry) ?? ""} tabIndex={-1}>
      <ContentsSummary contents={contents} />
      <Browser
        entry={entry}
        summary={loaded.summary}
        showHidden={showHidden}
        thumbnails={thumbnails}
        split={mode === "request"}
      />
    </div>
  );
}
