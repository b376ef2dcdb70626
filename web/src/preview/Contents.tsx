// The summary of a folder or a local archive in the preview hosts, put together with the small browser
// (Browser.tsx) that walks into it and previews the files inside without moving the pane.
import { useEffect, useRef, useState } from "react";
import { Alert, Badge, Group, Loader, Skeleton, Text } from "@mantine/core";

import { MeasuredSize, UnpackedSize, useMeasure, type Measure } from "../archives/Measure";
import {
  barName,
  barShares,
  cleanReadme,
  contentsLocation,
  countsLine,
  nearbyLocation,
  singleTopFolder,
  summarise,
  type Summary,
} from "../archives/summary";
import { formatSize } from "../format/format";
import { cancelOperation, folderSize, listEntries, previewText, type FileMeta } from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import { opId } from "../ipc/invoke";
import type { PreviewEntry } from "./kinds";
import { Browser } from "./Browser";
import "../archives/contents.css";

interface ContentsProps {
  entry: PreviewEntry;
  // "auto": the preview panel (the total is measured on its own); "request": the quick view.
  mode: "auto" | "request";
  showHidden: boolean;
  // Whether pictures show as thumbnails.
  thumbnails?: boolean;
  // Called once the summary has left its loading state (listed, or failed).
  onReady?: () => void;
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
export function Contents({ entry, mode, showHidden, thumbnails = true, onReady }: ContentsProps) {
  const contents = useContents(entry, mode, showHidden);
  const { loaded } = contents;
  const readyRef = useRef(onReady);
  readyRef.current = onReady;
  useEffect(() => {
    if (loaded.status !== "loading") readyRef.current?.();
  }, [loaded.status]);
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
