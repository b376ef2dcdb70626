// The e-book viewer: cover and facts, the contents, the text in chunks, and find.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Button } from "@mantine/core";
import { chunkEnd, readingTime } from "./epub";
import type { BookResult } from "./epub";
import { FindBar, markText, scrollToMark } from "./FindBar";

const CONTENTS_SHOWN = 8;

function languageName(code: string): string | null {
  try {
    const name = new Intl.DisplayNames(["en"], { type: "language" }).of(code);
    return name ? name.charAt(0).toUpperCase() + name.slice(1) : null;
  } catch {
    return null;
  }
}

export function BookViewer({ book }: { book: BookResult }) {
  const last = book.sections.length - 1;
  const [range, setRange] = useState<[number, number]>(() => [book.start, chunkEnd(book.sections, book.start)]);
  const [find, setFind] = useState("");
  const [count, setCount] = useState(0);
  const [allContents, setAllContents] = useState(false);
  const [target, setTarget] = useState<number | null>(null);
  const view = useRef<HTMLDivElement>(null);
  const texts = useMemo(
    () =>
      book.sections.map((html) =>
        (new DOMParser().parseFromString(`<body>${html}</body>`, "text/html").body.textContent ?? "").toLowerCase(),
      ),
    [book.sections],
  );
  const include = (section: number) => setRange(([a, b]) => [Math.min(a, section), Math.max(b, section)]);
  const goTo = (section: number) => {
    include(section);
    setTarget(section);
  };
  // The first section holding the find text comes into the rendered range.
  useEffect(() => {
    if (find === "") return;
    const at = texts.findIndex((t) => t.includes(find.toLowerCase()));
    if (at >= 0) include(at);
  }, [find, texts]);
  useLayoutEffect(() => {
    const el = view.current;
    if (!el) return;
    const marks = markText(el, find);
    setCount(marks.length);
    if (find !== "") scrollToMark(el, marks[0]);
  }, [find, range]);
  useLayoutEffect(() => {
    const el = view.current;
    const section = target === null ? null : el?.querySelector<HTMLElement>(`[data-section="${target}"]`);
    if (!el || !section) return;
    el.scrollTop += section.getBoundingClientRect().top - el.getBoundingClientRect().top - 12;
    setTarget(null);
  }, [target, range]);

  const title = book.title ?? "Untitled book";
  const facts = [
    `${book.sections.length} ${book.sections.length === 1 ? "chapter" : "chapters"}`,
    book.words > 0 ? `${readingTime(book.words)} read` : null,
    book.language ? languageName(book.language) : null,
  ].filter((f): f is string => !!f);
  const contents = allContents ? book.toc : book.toc.slice(0, CONTENTS_SHOWN);
  let number = 0;
  const [from, to] = range;
  const blank = book.sections.length === 0;
  return (
    <div className="preview-book" data-testid="preview-book">
      <FindBar value={find} onChange={setFind} count={count} />
      <div className="preview-book__view" ref={view}>
        <header className="preview-book__header">
          {book.cover ? (
            <div className="preview-book__cover">
              <img className="preview-book__backdrop" src={book.cover} alt="" aria-hidden />
              <img src={book.cover} alt={book.title ? `Cover of ${book.title}` : "Cover"} />
            </div>
          ) : (
            <div className="preview-book__cover preview-book__cover--blank">
              <strong>{book.title ?? "Untitled"}</strong>
              {book.author && <span>{book.author}</span>}
            </div>
          )}
          <div>
            <h2>{title}</h2>
            {book.author && <div>{book.author}</div>}
            <div className="preview__footer">{facts.join(" · ")}</div>
          </div>
        </header>
        {book.toc.length > 0 && (
          <nav aria-label="Contents" className="preview-book__contents">
            <ol>
              {contents.map((entry, i) => {
                if (entry.depth === 0) number += 1;
                return (
                  <li key={i} className={entry.depth > 0 ? "preview-book__sub" : undefined}>
                    <button type="button" onClick={() => goTo(entry.section)}>
                      {entry.depth === 0 && <span className="preview-book__number">{String(number).padStart(2, "0")}</span>}
                      {entry.label}
                    </button>
                  </li>
                );
              })}
            </ol>
            {book.toc.length > CONTENTS_SHOWN && (
              <Button size="xs" variant="subtle" onClick={() => setAllContents(!allContents)}>
                {allContents ? "Show less" : `Show all ${book.toc.length}`}
              </Button>
            )}
          </nav>
        )}
        {from > 0 && (
          <Button size="xs" variant="subtle" onClick={() => goTo(0)}>
            Start from the beginning
          </Button>
        )}
        {blank ? (
          <div className="preview__empty">This book has no text</div>
        ) : (
          book.sections
            .slice(from, to + 1)
            .map((html, i) => (
              <section
                key={from + i}
                data-section={from + i}
                className="preview-doc preview-book__section"
                dangerouslySetInnerHTML={{ __html: html }}
              />
            ))
        )}
        {!blank && to < last && (
          <Button size="xs" variant="light" onClick={() => setRange([from, chunkEnd(book.sections, to + 1)])}>
            {`Continue reading · ${last - to} left`}
          </Button>
        )}
      </div>
    </div>
  );
}
