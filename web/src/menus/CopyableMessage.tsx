// A failure text that copies itself to the clipboard with one click (or Enter or Space), unless the
// user has selected part of the page's text.
import { Tooltip } from "@mantine/core";
import { IconCheck } from "@tabler/icons-react";
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";

import { clickMayCopy, COPIED_TEXT, COPY_RESET_MS, COPY_TOOLTIP, COPY_TOOLTIP_DELAY_MS, copyLabel, writeClipboard } from "./copy";
import "./menus.css";

interface CopyableMessageProps {
  text: string;
  // Shown in a monospaced preformatted block.
  pre?: boolean;
}

export function CopyableMessage({ text, pre = false }: CopyableMessageProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const copy = async () => {
    if (!(await writeClipboard(text))) return;
    setCopied(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setCopied(false), COPY_RESET_MS);
  };

  const onClick = (event: MouseEvent) => {
    event.stopPropagation();
    if (!clickMayCopy(window.getSelection()?.toString())) return;
    void copy();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    event.stopPropagation();
    void copy();
  };

  return (
    <>
      <Tooltip
        label={copied ? COPIED_TEXT : COPY_TOOLTIP}
        openDelay={copied ? 0 : COPY_TOOLTIP_DELAY_MS}
        opened={copied ? true : undefined}
        withinPortal
        zIndex={1300}
      >
        <span
          role="button"
          tabIndex={0}
          aria-label={copyLabel(text)}
          className="tovrel-copyable"
          data-testid="copyable-message"
          data-copied={copied || undefined}
          onClick={onClick}
          onMouseDown={(e) => e.stopPropagation()}
          onKeyDown={onKeyDown}
        >
          <pre className={pre ? "tovrel-copyable__text is-pre" : "tovrel-copyable__text"}>{text}</pre>
          {copied && <IconCheck size={14} aria-hidden />}
        </span>
      </Tooltip>
      <span className="tovrel-visually-hidden" aria-live="polite" data-testid="copy-announcement">
        {copied ? COPIED_TEXT : ""}
      </span>
    </>
  );
}
