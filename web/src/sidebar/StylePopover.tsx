// The popover that styles a bookmark: its icon and colour, or back to the default of its kind.
import { Button, FocusTrap, Paper, Stack, Text } from "@mantine/core";
import { useEffect, useRef } from "react";

import type { Bookmark, BookmarkStyle } from "./bookmarks";
import { ColourPicker, IconPicker } from "./pickers";

const STYLE_POPOVER_WIDTH = 268;

interface BookmarkStylePopoverProps {
  bookmark: Bookmark;
  // Its top-left corner (10 pixels right of the row).
  x: number;
  y: number;
  onChange(style: BookmarkStyle): void;
  onClose(): void;
}

export function BookmarkStylePopover(p: BookmarkStylePopoverProps) {
  const root = useRef<HTMLDivElement>(null);
  const style = p.bookmark.style ?? {};
  useEffect(() => {
    const away = (e: PointerEvent) => {
      if (e.target instanceof Node && !root.current?.contains(e.target)) p.onClose();
    };
    document.addEventListener("pointerdown", away, true);
    return () => document.removeEventListener("pointerdown", away, true);
  }, [p]);
  const left = Math.max(0, Math.min(p.x, window.innerWidth - STYLE_POPOVER_WIDTH - 8));
  return (
    <FocusTrap active>
      <Paper
        ref={root}
        shadow="md"
        p="sm"
        withBorder
        role="dialog"
        aria-label={`Icon and color for ${p.bookmark.name}`}
        data-testid="bookmark-style"
        style={{ position: "fixed", left, top: p.y, width: STYLE_POPOVER_WIDTH, zIndex: 300 }}
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.stopPropagation();
          p.onClose();
        }}
      >
        <Stack gap="xs">
          <Text fw={600} size="sm">
            Icon and color for {p.bookmark.name}
          </Text>
          <Text size="xs" c="dimmed">
            Icon
          </Text>
          <IconPicker
            value={style.icon ?? ""}
            color={style.color ?? "blue"}
            onChange={(icon) => p.onChange({ ...style, icon })}
          />
          <Text size="xs" c="dimmed">
            Color
          </Text>
          <ColourPicker value={style.color ?? ""} onChange={(color) => p.onChange({ ...style, color })} />
          <Button
            size="xs"
            variant="default"
            disabled={!style.icon && !style.color}
            onClick={() => p.onChange({})}
            data-testid="bookmark-style-default"
          >
            Use default icon and color
          </Button>
        </Stack>
      </Paper>
    </FocusTrap>
  );
}
