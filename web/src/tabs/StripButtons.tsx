// The buttons at the ends of a tab strip: the scroll buttons shown when the tabs do not fit, and the
// button of a new tab with its shortcut in the tooltip.
import { ActionIcon, Tooltip } from "@mantine/core";
import { IconChevronLeft, IconChevronRight, IconPlus } from "@tabler/icons-react";

export function ScrollButton({
  way,
  disabled,
  scrollBy,
}: {
  way: "left" | "right";
  disabled: boolean;
  scrollBy(by: number): void;
}) {
  const Chevron = way === "left" ? IconChevronLeft : IconChevronRight;
  return (
    <ActionIcon
      variant="subtle"
      size="sm"
      className="tabstrip__scroll"
      aria-label={`Scroll tabs ${way}`}
      title={`Scroll tabs ${way}`}
      data-testid={`tab-scroll-${way}`}
      disabled={disabled}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => scrollBy(way === "left" ? -1 : 1)}
    >
      <Chevron size={14} />
    </ActionIcon>
  );
}

export function NewTabButton({ shortcut, openNew }: { shortcut: string; openNew(): void }) {
  return (
    <Tooltip label={shortcut ? `New tab (${shortcut})` : "New tab"}>
      <ActionIcon
        variant="subtle"
        size="md"
        className="tabstrip__new"
        aria-label="New tab"
        data-testid="tab-new"
        onMouseDown={(e) => e.preventDefault()}
        onClick={openNew}
      >
        <IconPlus size={15} />
      </ActionIcon>
    </Tooltip>
  );
}
