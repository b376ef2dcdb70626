// The parts of the batch rename dialog's preview: names with their changed characters marked (cut to
// fit a cell with their tail kept), the copy buttons of the row's details, the text picked inside a whole
// name, and the editor of one new name typed by hand.
import { Button } from "@mantine/core";
import { IconCheck, IconCopy } from "@tabler/icons-react";
import { useEffect, useRef, useState } from "react";

import { reportError } from "../failures";
import { writeClipboard } from "../menus/copy";
import type { FileMeta } from "../state/types";
import { fitName, splitSegments, type Row, type Segment } from "./batch";

export type Item = FileMeta & { reference?: string };

export function Marked({ segments, kind }: { segments: Segment[]; kind: "old" | "new" }) {
  return (
    <>
      {segments.map((s, i) =>
        s.changed ? (
          <mark key={i} className={`batch__${kind}`}>
            {s.text}
          </mark>
        ) : (
          <span key={i}>{s.text}</span>
        ),
      )}
    </>
  );
}

// A name in a cell: whole when short, else a head that may be cut with an ellipsis and a tail that
// always shows.
export function Fitted({ name, segments, kind }: { name: string; segments: Segment[]; kind: "old" | "new" }) {
  const { head, tail } = fitName(name);
  if (tail === "") return <Marked segments={segments} kind={kind} />;
  const [before, after] = splitSegments(segments, head.length);
  return (
    <span className="batch__fit">
      <span className="batch__fit-head">
        <Marked segments={before} kind={kind} />
      </span>
      <span className="batch__fit-tail">
        <Marked segments={after} kind={kind} />
      </span>
    </span>
  );
}

const COPIED_MS = 1400;

// A button that copies a text and says "Copied" for a moment.
export function CopyButton({ text, label, testId }: { text: string; label: string; testId: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <Button
      size="compact-xs"
      variant="subtle"
      leftSection={copied ? <IconCheck size={12} /> : <IconCopy size={12} />}
      aria-label={copied ? "Copied" : label}
      data-testid={testId}
      // Keeps a selection of part of a name while its text is copied.
      onMouseDown={(e) => e.preventDefault()}
      onClick={() =>
        void writeClipboard(text).then((ok) =>
          ok ? setCopied(true) : reportError(new Error("The text could not be copied to the clipboard")),
        )
      }
    >
      {copied ? "Copied" : label}
    </Button>
  );
}

// The text selected with the mouse inside one of the row details' whole names, or "".
export function useNamePick(): string {
  const [picked, setPicked] = useState("");
  useEffect(() => {
    const onChange = () => {
      const sel = document.getSelection();
      const inName = (n: Node | null | undefined) =>
        !!(n instanceof Element ? n : n?.parentElement)?.closest("[data-whole-name]");
      const text = sel && !sel.isCollapsed && inName(sel.anchorNode) && inName(sel.focusNode) ? sel.toString() : "";
      setPicked(text.replace(/[\r\n]+/g, ""));
    };
    document.addEventListener("selectionchange", onChange);
    return () => document.removeEventListener("selectionchange", onChange);
  }, []);
  return picked;
}

export function NameEditor({ row, save, cancel }: { row: Row<Item>; save(text: string): void; cancel(): void }) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const done = useRef(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    const dot = row.item.is_dir ? -1 : row.newName.lastIndexOf(".");
    el.setSelectionRange(0, dot > 0 ? dot : row.newName.length);
  }, [row.item.is_dir, row.newName]);
  const finish = (keep: boolean) => {
    if (done.current) return;
    done.current = true;
    if (keep) save(ref.current?.value ?? row.newName);
    else cancel();
  };
  return (
    <textarea
      ref={ref}
      className="batch__editor"
      rows={1}
      defaultValue={row.newName}
      aria-label={`New name for ${row.item.name}`}
      data-testid="batch-editor"
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter" && !e.ctrlKey) {
          e.preventDefault();
          finish(true);
        } else if (e.key === "Escape") {
          e.preventDefault();
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
    />
  );
}
