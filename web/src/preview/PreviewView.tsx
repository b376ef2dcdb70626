// The viewers of one preview: text, pictures, PDF pages, video, sound, documents, presentations,
// workbooks, and the fallback; with the request that loads them.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Alert, Button, Group, Loader, NativeSelect } from "@mantine/core";
import { EntryIcon } from "../files/icons";
import { hasThumbnail, kindOf, typeLabel } from "../files/kinds";
import { formatSize } from "../format/format";
import type { Outcome } from "../ipc/commands.gen";
import { fileUrl } from "../ipc/paths";
import { requestThumbnail } from "../listing/thumbnails";
import { durationText, previewKind, versionKey } from "./kinds";
import type { PreviewEntry } from "./kinds";
import { loadPreview, UrlScope } from "./load";
import type { PreviewInfo, PreviewResult } from "./load";
import type { DocumentResult } from "./readers";
import { BookViewer } from "./Book";
import { countsPer, FindBar, Marked, markText, scrollToMark } from "./FindBar";
import { TextPreview } from "./TextPreview";
import "./preview.css";

type RequestState =
  { status: "idle" | "pending" | "cancelled" } | { status: "success"; data: PreviewResult } | { status: "error"; error: string };

function isCancel(e: unknown, signal: AbortSignal): boolean {
  if (!signal.aborted) return false;
  if (e === signal.reason || e === "cancelled") return true;
  if (e instanceof Error && (e.name === "AbortError" || e.message === "cancelled")) return true;
  return typeof e === "object" && e !== null && (e as { message?: unknown }).message === "cancelled";
}

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "object" && e !== null && typeof (e as { message?: unknown }).message === "string")
    return (e as { message: string }).message;
  return String(e);
}

// One request per preview: a new key aborts the previous one; only the current one publishes, and what
// an earlier key published reads as pending.
function usePreview(entry: PreviewEntry | null, page: number, generation = 0): RequestState {
  const [held, setHeld] = useState<{ key: string; state: RequestState }>({ key: "", state: { status: "idle" } });
  const key = entry ? `${versionKey(entry)}\u0000${previewKind(entry)}\u0000${page}\u0000${generation}` : "";
  useEffect(() => {
    const setState = (state: RequestState) => setHeld({ key, state });
    if (!entry) {
      setState({ status: "idle" });
      return;
    }
    const controller = new AbortController();
    const urls = new UrlScope();
    setState({ status: "pending" });
    loadPreview(entry, page, controller.signal, urls).then(
      (data) => {
        if (!controller.signal.aborted) setState({ status: "success", data });
      },
      (e: unknown) => {
        if (isCancel(e, controller.signal)) return;
        if (!controller.signal.aborted) setState({ status: "error", error: messageOf(e).replace(/^Error: /, "") });
      },
    );
    return () => {
      controller.abort(new Error("cancelled"));
      urls.release();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  if (held.key === key) return held.state;
  return entry ? { status: "pending" } : { status: "idle" };
}

interface PreviewProps {
  entry: PreviewEntry;
  onInfo?: (info: PreviewInfo) => void;
  onReady?: () => void;
  // Text may be edited and saved; a save's outcome goes to `onOutcome`.
  editable?: boolean;
  onOutcome?: (outcome: Outcome) => void;
}

// A document's HTML (or, for the older binary format, its body text) with the find bar.
function DocumentViewer({ doc }: { doc: DocumentResult }) {
  const [find, setFind] = useState("");
  const [count, setCount] = useState(0);
  const view = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!view.current) return;
    const marks = markText(view.current, find);
    setCount(marks.length);
    if (find !== "") scrollToMark(view.current, marks[0]);
  }, [find, doc]);
  if (doc.html.trim() === "") return <div className="preview__empty">This document has no text</div>;
  return (
    <>
      <FindBar value={find} onChange={setFind} count={count} />
      <div
        ref={view}
        className={`preview-doc${doc.textOnly ? " preview-doc--plain" : ""}`}
        data-testid="preview-document"
        dangerouslySetInnerHTML={{ __html: doc.html }}
      />
      {doc.textOnly && <div className="preview__footer">Body text preview</div>}
    </>
  );
}

function PictureViewer(props: {
  entry: PreviewEntry;
  url: string;
  pdf: boolean;
  onInfo?: (d: string) => void;
  onReady?: () => void;
}) {
  const [fallback, setFallback] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  if (failed)
    return (
      <Alert color="red" data-testid="preview-error">
        {props.pdf ? "This page cannot be shown" : "This picture cannot be shown"}
      </Alert>
    );
  return (
    <div className={props.pdf ? "preview-page" : "preview-picture"}>
      <img
        src={fallback ?? props.url}
        alt={props.entry.name}
        data-testid={props.pdf ? "preview-pdf" : "preview-image"}
        onLoad={(e) => {
          if (!props.pdf && !fallback) props.onInfo?.(`${e.currentTarget.naturalWidth} × ${e.currentTarget.naturalHeight}`);
          props.onReady?.();
        }}
        onError={() => {
          if (!props.pdf && !fallback && hasThumbnail(props.entry.name)) {
            requestThumbnail(props.entry.path, undefined, true).then(
              (path) => setFallback(fileUrl(path)),
              () => {
                setFailed(true);
                props.onReady?.();
              },
            );
            return;
          }
          setFailed(true);
          props.onReady?.();
        }}
      />
    </div>
  );
}

function VideoViewer(props: { entry: PreviewEntry; url: string; onInfo?: (info: Partial<PreviewInfo>) => void }) {
  const [poster, setPoster] = useState<string | null>(null);
  const [playing, setPlaying] = useState(!hasThumbnail(props.entry.name));
  useEffect(() => {
    if (!hasThumbnail(props.entry.name)) return;
    const controller = new AbortController();
    requestThumbnail(props.entry.path, controller.signal, true).then(
      (path) => setPoster(fileUrl(path)),
      () => undefined,
    );
    return () => controller.abort();
  }, [props.entry.path, props.entry.name]);
  if (!playing)
    return (
      <div className="preview-video__poster" data-testid="preview-video-poster">
        {poster ? <img src={poster} alt="" data-testid="preview-video-frame" /> : <EntryIcon entry={props.entry} size={88} />}
        <Button className="preview-video__play" radius="xl" onClick={() => setPlaying(true)}>
          Play
        </Button>
      </div>
    );
  return (
    <video
      src={props.url}
      controls
      autoPlay={hasThumbnail(props.entry.name)}
      preload="metadata"
      className="preview-video"
      onLoadedMetadata={(e) => {
        const v = e.currentTarget;
        props.onInfo?.({
          dimensions: v.videoWidth ? `${v.videoWidth} × ${v.videoHeight}` : undefined,
          duration: durationText(v.duration),
        });
      }}
    />
  );
}

// Find over slides or sheets: the counts per part, their sum, and the part shown moved to the first one
// with a match when the find text changes and the shown one has none; the first mark brought into view.
function usePartFind(parts: readonly (readonly string[])[], index: number, setIndex: (i: number) => void) {
  const [find, setFind] = useState("");
  const counts = useMemo(() => countsPer(parts, find), [parts, find]);
  const view = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (find === "" || (counts[index] ?? 0) > 0) return;
    const first = counts.findIndex((n) => n > 0);
    if (first >= 0) setIndex(first);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [find]);
  useLayoutEffect(() => {
    if (view.current) scrollToMark(view.current, view.current.querySelector("mark") ?? undefined);
  }, [find, index]);
  const total = counts.reduce((a, b) => a + b, 0);
  return { find, setFind, total, view };
}

function Presentation({ deck }: { deck: { slides: string[][]; total: number } }) {
  const [index, setIndex] = useState(0);
  const search = usePartFind(deck.slides, index, setIndex);
  if (deck.slides.length === 0) return <div className="preview__empty">This presentation has no slides</div>;
  const slide = deck.slides[Math.min(index, deck.slides.length - 1)];
  const find = search.find;
  return (
    <div className="preview-deck" data-testid="preview-presentation">
      <FindBar value={find} onChange={search.setFind} count={search.total} />
      <Group role="group" aria-label="Presentation slides" gap="xs">
        <Button size="xs" variant="default" disabled={index === 0} onClick={() => setIndex(index - 1)}>
          Previous slide
        </Button>
        <NativeSelect
          size="xs"
          aria-label="Slide"
          value={String(index)}
          onChange={(e) => setIndex(Number(e.currentTarget.value))}
          data={deck.slides.map((_, i) => ({ value: String(i), label: `${i + 1} / ${deck.total}` }))}
        />
        <Button size="xs" variant="default" disabled={index >= deck.slides.length - 1} onClick={() => setIndex(index + 1)}>
          Next slide
        </Button>
      </Group>
      <article aria-label={`Slide ${index + 1}`} className="preview-deck__slide" ref={search.view}>
        {slide.length === 0 ? (
          <p>This slide has no text</p>
        ) : (
          slide.map((p, i) =>
            i === 0 ? (
              <h3 key={i}>
                <Marked text={p} find={find} />
              </h3>
            ) : (
              <p key={i}>
                <Marked text={p} find={find} />
              </p>
            ),
          )
        )}
      </article>
      <div className="preview__footer">Text preview{deck.slides.length < deck.total ? " · First 500 slides" : ""}</div>
    </div>
  );
}

function Workbook({
  book,
}: {
  book: { sheets: { name: string; columns: string[]; rows: string[][]; truncated: boolean }[]; total: number };
}) {
  const [index, setIndex] = useState(0);
  const cells = useMemo(() => book.sheets.map((s) => s.rows.flat()), [book.sheets]);
  const search = usePartFind(cells, index, setIndex);
  if (book.sheets.length === 0) return <div className="preview__empty">This workbook has no worksheets</div>;
  const sheet = book.sheets[Math.min(index, book.sheets.length - 1)];
  const find = search.find;
  return (
    <div className="preview-sheet" data-testid="preview-spreadsheet">
      <FindBar value={find} onChange={search.setFind} count={search.total} />
      <Group gap="xs">
        <NativeSelect
          size="xs"
          aria-label="Worksheet"
          value={String(index)}
          onChange={(e) => setIndex(Number(e.currentTarget.value))}
          data={book.sheets.map((s, i) => ({ value: String(i), label: s.name }))}
        />
        <span>
          {index + 1} / {book.total}
        </span>
      </Group>
      {sheet.rows.length === 0 ? (
        <div className="preview__empty">This worksheet is empty</div>
      ) : (
        <div className="preview-sheet__scroll" ref={search.view}>
          <table aria-label={sheet.name}>
            <thead>
              <tr>
                <th aria-label="Row" />
                {sheet.columns.map((c) => (
                  <th key={c}>{c}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {sheet.rows.map((row, r) => (
                <tr key={r}>
                  <th>{r + 1}</th>
                  {row.map((cell, c) => (
                    <td key={c}>
                      <Marked text={cell} find={find} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <div className="preview__footer">
        Saved cell values
        {sheet.truncated ? " · Showing up to 200 rows, 50 columns and 4,096 characters per cell" : ""}
        {book.sheets.length < book.total ? " · First 32 worksheets" : ""}
      </div>
    </div>
  );
}

export function Preview({ entry, onInfo, onReady, editable = false, onOutcome }: PreviewProps) {
  const [page, setPage] = useState(1);
  // The last page of a PDF, once a page after it could not be rendered (the count is not known ahead).
  const [lastPage, setLastPage] = useState<number | null>(null);
  const [generation, setGeneration] = useState(0);
  useEffect(() => {
    setPage(1);
    setLastPage(null);
  }, [entry.path]);
  const state = usePreview(entry, page, generation);
  const kind = previewKind(entry);
  const picture = kind === "image" || kind === "pdf";
  const beyondEnd = kind === "pdf" && page > 1 && state.status === "error";
  useEffect(() => {
    if (!beyondEnd) return;
    setLastPage(page - 1);
    setPage(page - 1);
  }, [beyondEnd, page]);
  useEffect(() => {
    if (beyondEnd) return;
    if (state.status === "error" || (state.status === "success" && !picture)) onReady?.();
    if (state.status === "success" && "info" in state.data) onInfo?.(state.data.info as PreviewInfo);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state]);
  if (state.status === "error" && !beyondEnd)
    return (
      <Alert color="red" data-testid="preview-error">
        {state.error}
      </Alert>
    );
  if (state.status !== "success") {
    const tall = ["text", "document", "book", "presentation", "spreadsheet"].includes(kind);
    return (
      <div className="preview__placeholder" style={{ height: tall ? 260 : 200 }}>
        <Loader size="sm" />
      </div>
    );
  }
  const data = state.data;
  const info = (extra: Partial<PreviewInfo>) => onInfo?.({ path: entry.path, version: versionKey(entry), ...extra });
  switch (data.type) {
    case "none":
      return (
        <div className="preview__fallback" data-testid="preview-none">
          <EntryIcon entry={entry} size={96} />
          <div>
            {typeLabel(entry)} · {formatSize(entry.size)}
          </div>
        </div>
      );
    case "text":
      return (
        <TextPreview
          path={entry.path}
          content={data.content}
          code={kind === "text" && kindOf(entry) !== "text"}
          editable={editable}
          onOutcome={onOutcome}
          reload={() => setGeneration((g) => g + 1)}
        />
      );
    case "document":
      return <DocumentViewer doc={data.doc} />;
    case "book":
      return <BookViewer book={data.book} />;
    case "presentation":
      return <Presentation deck={data.deck} />;
    case "spreadsheet":
      return <Workbook book={data.book} />;
    case "media":
      if (data.kind === "video") return <VideoViewer entry={entry} url={data.url} onInfo={info} />;
      if (data.kind === "audio")
        return (
          <div className="preview-audio">
            <EntryIcon entry={entry} size={88} />
            <audio src={data.url} controls onLoadedMetadata={(e) => info({ duration: durationText(e.currentTarget.duration) })} />
          </div>
        );
      return (
        <>
          <PictureViewer
            key={data.url}
            entry={entry}
            url={data.url}
            pdf={data.kind === "pdf"}
            onInfo={(dimensions) => info({ dimensions })}
            onReady={onReady}
          />
          {data.kind === "pdf" && (
            <Group role="group" aria-label="PDF pages" gap="xs" justify="center">
              <Button size="xs" variant="default" disabled={page === 1} onClick={() => setPage(page - 1)}>
                Previous page
              </Button>
              <span>Page {page}</span>
              <Button
                size="xs"
                variant="default"
                disabled={lastPage !== null && page >= lastPage}
                onClick={() => setPage(page + 1)}
              >
                Next page
              </Button>
            </Group>
          )}
        </>
      );
  }
}
