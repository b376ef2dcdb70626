// What the contents browser keeps: the trail of folders walked into, their listings, the file
// previewed, the pictures that failed, and its keys (the list's and the preview's).
import { useEffect, useRef, useState } from "react";

import { listEntries, type FileMeta } from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import type { BrowserProps } from "./Browser";
import { browserEntries, WIDE_FROM, type Step } from "../archives/summary";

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

export function useBrowser(props: BrowserProps) {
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

  return {
    box,
    wide,
    failed,
    setFailed,
    trail,
    setTrail,
    selected,
    listRef,
    viewRef,
    atRoot,
    error,
    entries,
    files,
    folderName,
    goUp,
    open,
    back,
    onListKey,
    onViewKey,
  };
}

export type BrowserState = ReturnType<typeof useBrowser>;
