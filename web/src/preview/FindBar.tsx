// The find bar of the text-like previews: a search field, the number of matches and a clear button.
import { useRef } from "react";
import { ActionIcon } from "@mantine/core";
import { IconX } from "@tabler/icons-react";

// Case-insensitive occurrences of the literal `find` in `text`.
export function countMatches(text: string, find: string): number {
  if (find === "") return 0;
  const hay = text.toLowerCase();
  const needle = find.toLowerCase();
  let count = 0;
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) count++;
  return count;
}

// `line` cut into the pieces between occurrences and the occurrences themselves (odd indices).
export function splitMatches(line: string, find: string): string[] {
  if (find === "") return [line];
  const hay = line.toLowerCase();
  const needle = find.toLowerCase();
  const out: string[] = [];
  let from = 0;
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) {
    out.push(line.slice(from, at), line.slice(at, at + needle.length));
    from = at + needle.length;
  }
  out.push(line.slice(from));
  return out;
}

// A text with every occurrence of `find` in a mark.
export function Marked({ text, find }: { text: string; find: string }) {
  if (find === "") return <>{text}</>;
  return <>{splitMatches(text, find).map((piece, i) => (i % 2 === 1 ? <mark key={i}>{piece}</mark> : piece))}</>;
}

// Per part (slide, sheet), the number of occurrences of `find` in its texts.
export function countsPer(parts: readonly (readonly string[])[], find: string): number[] {
  return parts.map((texts) => texts.reduce((n, t) => n + countMatches(t, find), 0));
}

export const matchesText = (count: number): string =>
  count === 0 ? "No matches" : `${count.toLocaleString("en-US")} ${count === 1 ? "match" : "matches"}`;

export function FindBar({ value, onChange, count }: { value: string; onChange: (v: string) => void; count: number }) {
  const field = useRef<HTMLInputElement>(null);
  return (
    <section className="preview-find" aria-label="Search preview">
      <input
        ref={field}
        type="search"
        className="preview-find__field"
        aria-label="Find in preview"
        placeholder="Find in preview…"
        spellCheck={false}
        autoComplete="off"
        // Escape empties a filled field instead of closing the dialog around it.
        data-mantine-stop-propagation={value !== "" ? "true" : undefined}
        value={value}
        onChange={(e) => onChange(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key !== "Escape" || value === "" || e.nativeEvent.isComposing) return;
          e.preventDefault();
          e.stopPropagation();
          onChange("");
        }}
      />
      {value !== "" && (
        <>
          <span className="preview-find__status" role="status" data-testid="preview-find-status">
            {matchesText(count)}
          </span>
          <ActionIcon
            variant="subtle"
            size="sm"
            aria-label="Clear preview search"
            title="Clear preview search (Esc)"
            onClick={() => {
              onChange("");
              field.current?.focus();
            }}
          >
            <IconX size={14} />
          </ActionIcon>
        </>
      )}
    </section>
  );
}

// Wraps every case-insensitive occurrence of `find` in the text under `root` in a mark, after taking
// out the marks of an earlier find; answers the new marks in document order.
export function markText(root: HTMLElement, find: string): HTMLElement[] {
  for (const m of Array.from(root.querySelectorAll("mark.preview-mark"))) m.replaceWith(...Array.from(m.childNodes));
  root.normalize();
  if (find === "") return [];
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  while (walker.nextNode()) nodes.push(walker.currentNode as Text);
  const marks: HTMLElement[] = [];
  for (const node of nodes) {
    const pieces = splitMatches(node.data, find);
    if (pieces.length === 1) continue;
    const parts = pieces.map((piece, i) => {
      if (i % 2 === 0) return piece;
      const mark = root.ownerDocument.createElement("mark");
      mark.className = "preview-mark";
      mark.textContent = piece;
      marks.push(mark);
      return mark;
    });
    node.replaceWith(...parts.filter((p) => p !== ""));
  }
  return marks;
}

// Scrolls `view` so that `mark` sits a third of the way down (and in from the left); to the start without one.
export function scrollToMark(view: HTMLElement, mark: HTMLElement | undefined): void {
  if (!mark) {
    view.scrollTop = 0;
    view.scrollLeft = 0;
    return;
  }
  const box = view.getBoundingClientRect();
  const at = mark.getBoundingClientRect();
  view.scrollTop += at.top - box.top - view.clientHeight / 3;
  view.scrollLeft += at.left - box.left - view.clientWidth / 3;
}
