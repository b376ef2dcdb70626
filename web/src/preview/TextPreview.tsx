// The text preview: numbered lines with the find bar, and, where the host allows it, the editor that
// saves the text back through `save_text`.
import { useEffect, useMemo, useRef, useState } from "react";
import { Alert, Button, Group } from "@mantine/core";
import * as gen from "../ipc/commands.gen";
import type { Outcome } from "../ipc/commands.gen";
import { closeEditor, isChanged, openEditor, saveEditor, typed } from "./edits";
import type { Editor, SaveAnswer } from "./edits";
import { countMatches, FindBar, Marked } from "./FindBar";
import type { TextContent } from "./load";

const MAX_LINES = 10000;

const KEYWORDS =
  /(\/\/.*$|#.*$)|("(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*')|\b(const|let|var|fn|pub|async|await|return|if|else|class|def|import|from|export|function|true|false|null|None|use|struct|impl|match)\b|\b(\d+(?:\.\d+)?)\b/g;

function colour(line: string): React.ReactNode[] {
  const out: React.ReactNode[] = [];
  let at = 0;
  for (const m of line.matchAll(KEYWORDS)) {
    const index = m.index ?? 0;
    if (index > at) out.push(line.slice(at, index));
    const cls = m[1] ? "comment" : m[2] ? "string" : m[4] ? "number" : "keyword";
    out.push(
      <span key={index} className={`tok-${cls}`}>
        {m[0]}
      </span>,
    );
    at = index + m[0].length;
  }
  if (at < line.length) out.push(line.slice(at));
  return out;
}

function TextLines({ text, truncated, code }: { text: string; truncated: boolean; code: boolean }) {
  const [find, setFind] = useState("");
  const lines = useMemo(() => text.split("\n").slice(0, MAX_LINES), [text]);
  const count = useMemo(() => countMatches(text, find), [text, find]);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = box.current;
    const first = el?.querySelector("mark");
    if (!el || !first) return;
    el.scrollTop += first.getBoundingClientRect().top - el.getBoundingClientRect().top - el.clientHeight / 3;
  }, [find]);
  return (
    <>
      <FindBar value={find} onChange={setFind} count={count} />
      <div className="preview-text" data-testid="preview-text" ref={box}>
        <ol className="preview-text__lines">
          {lines.map((line, i) => (
            <li key={i}>
              <code>{line === "" ? " " : find !== "" ? <Marked text={line} find={find} /> : code ? colour(line) : line}</code>
            </li>
          ))}
        </ol>
        {truncated && <div className="preview__footer">Showing the first 256 KiB</div>}
      </div>
    </>
  );
}

const saveText = (path: string) => (text: string, revision: string) =>
  gen.saveText({ path, text, revision }) as Promise<SaveAnswer<Outcome>>;

function TextEditor(props: {
  path: string;
  content: TextContent;
  editor: Editor;
  setEditor: (e: Editor | null) => void;
  onOutcome?: (outcome: Outcome) => void;
  reload: () => void;
}) {
  const { path, content, editor, setEditor } = props;
  const changed = isChanged(editor);
  const save = (replaceOn?: string) => {
    if (editor.saving) return;
    void saveEditor(path, editor, saveText(path), (o) => props.onOutcome?.(o), setEditor, replaceOn);
  };
  const close = () => {
    const reload = closeEditor(path, editor);
    setEditor(null);
    if (reload) props.reload();
  };
  return (
    <div className="preview-editor" data-testid="preview-editor">
      {editor.conflict && (
        <Alert color="yellow" data-testid="preview-conflict">
          This file changed on disk while you were editing it.
          <Group gap="xs" mt="xs">
            <Button size="xs" variant="default" onClick={close}>
              Discard my edits
            </Button>
            <Button size="xs" onClick={() => save(content.revision ?? undefined)}>
              Replace with my edits
            </Button>
          </Group>
        </Alert>
      )}
      {editor.error && (
        <Alert color="red" data-testid="preview-save-error">
          {editor.error}
        </Alert>
      )}
      <Group className="preview-editor__bar" gap="xs" justify="space-between">
        <span data-testid="preview-editor-status">{editor.saving ? "Saving…" : changed ? "Edited" : "Editing"}</span>
        <Group gap="xs">
          <Button size="xs" variant="default" disabled={editor.saving} onClick={close}>
            {changed ? "Discard" : "Done"}
          </Button>
          <Button size="xs" title="Save (Ctrl+S)" disabled={!changed || editor.saving || editor.conflict} onClick={() => save()}>
            Save
          </Button>
        </Group>
      </Group>
      <textarea
        className="preview-editor__text"
        aria-label="File text"
        spellCheck={false}
        autoCorrect="off"
        autoCapitalize="off"
        readOnly={editor.saving}
        value={editor.text}
        onChange={(e) => setEditor(typed(path, editor, e.currentTarget.value))}
        onKeyDown={(e) => {
          const plain = !e.altKey && !e.shiftKey;
          if ((e.ctrlKey || e.metaKey) && plain && e.key.toLowerCase() === "s") {
            e.preventDefault();
            e.stopPropagation();
            if (!editor.conflict && changed) save();
          } else if (e.key === "Tab" && plain && !e.ctrlKey && !e.metaKey) {
            e.preventDefault();
            const el = e.currentTarget;
            if (el.readOnly) return;
            el.setRangeText("\t", el.selectionStart, el.selectionEnd, "end");
            setEditor(typed(path, editor, el.value));
          }
        }}
      />
    </div>
  );
}

interface TextPreviewProps {
  path: string;
  content: TextContent;
  code: boolean;
  editable: boolean;
  onOutcome?: (outcome: Outcome) => void;
  reload: () => void;
}

// Each version of the file read opens the editing session again against that version, so that a change
// on disk under unsaved edits shows as a conflict however the new version reached the preview (a host
// may hand it over without drawing anything in between).
export function TextPreview(props: TextPreviewProps) {
  return <TextVersion key={props.content.revision ?? ""} {...props} />;
}

function TextVersion(props: TextPreviewProps) {
  const { path, content, editable } = props;
  // A session kept by the path's edit record opens again by itself.
  const [editor, setEditor] = useState<Editor | null>(() => (editable ? openEditor(path, content, false) : null));
  if (editor)
    return (
      <TextEditor
        path={path}
        content={content}
        editor={editor}
        setEditor={setEditor}
        onOutcome={props.onOutcome}
        reload={props.reload}
      />
    );
  return (
    <>
      {editable && content.revision !== null && (
        <Group justify="flex-end">
          <Button size="xs" variant="default" title="Edit this file" onClick={() => setEditor(openEditor(path, content, true))}>
            Edit
          </Button>
        </Group>
      )}
      <TextLines text={content.text} truncated={content.truncated} code={props.code} />
    </>
  );
}
