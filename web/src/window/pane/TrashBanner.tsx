// The banner above the trash's files: what can be done with them, and emptying it.
import { Button } from "@mantine/core";
import { IconTrash } from "@tabler/icons-react";

import { trashName, type TrashPlace } from "../../fileops/labels";

export function TrashBanner({ trash, onEmptyTrash }: { trash: TrashPlace | null; onEmptyTrash(): void }) {
  return (
    <div className="trash-banner" role="region" aria-label={trashName(trash)} data-testid="trash-banner">
      <IconTrash size={18} aria-hidden />
      <span className="trash-banner__text">Select items in the {trashName(trash)} to restore them or delete them for good.</span>
      <Button
        size="xs"
        variant="light"
        color="red"
        className="trash-banner__action"
        onClick={onEmptyTrash}
        data-testid="empty-trash"
      >
        Empty {trashName(trash)}
      </Button>
    </div>
  );
}
