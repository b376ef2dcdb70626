// The Tags dialog: the tags of the chosen local items (those all of them carry to begin with), with
// the tags in use offered; saving sets every item's tags to the list. Mount <TagsHost/> once;
// showTags(request) opens it.
import { Button, Group, Modal, TagsInput, Text } from "@mantine/core";
import { useEffect, useState } from "react";

import { listAllTags, tagItems } from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import type { PaneId } from "../state/types";
import { dialogSlot } from "../menus/slot";
import type { TagAnswer } from "./mirror";

export interface TagsRequest {
  // Called once the dialog has closed, however it closed.
  closed?(): void;
  paneId: PaneId;
  tabId: string;
  // The chosen items: their entry keys, names and current tags.
  items: readonly { key: string; name: string; tags: readonly string[] }[];
  done(answer: TagAnswer): void;
}

const slot = dialogSlot<TagsRequest>();
export const showTags = (request: TagsRequest): void => slot.show(request);
const close = (): void => slot.close();

// The tags every item carries, in the first item's order.
export function commonTags(items: readonly { tags: readonly string[] }[]): string[] {
  if (items.length === 0) return [];
  return items[0].tags.filter((t) => items.every((i) => i.tags.includes(t)));
}

// The tag texts of a `list_all_tags` answer (pairs of tag and count), most used first.
export function tagsInUse(answer: unknown): string[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((p): p is [string, number] => Array.isArray(p) && typeof p[0] === "string").map((p) => p[0]);
}

export function TagsHost() {
  const request = slot.useCurrent();
  if (!request) return null;
  return <TagsDialog key={request.id} request={request} />;
}

function TagsDialog({ request }: { request: TagsRequest }) {
  const [tags, setTags] = useState<string[]>(() => commonTags(request.items));
  const [known, setKnown] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    listAllTags().then(
      (answer) => setKnown(tagsInUse(answer)),
      () => setKnown([]),
    );
  }, []);
  const save = async () => {
    setSaving(true);
    try {
      const answer = await tagItems({
        paneId: request.paneId,
        tabId: request.tabId,
        fileNames: request.items.map((i) => i.key),
        tags,
      });
      close();
      request.done(answer as TagAnswer);
    } catch (e) {
      setError(normalise(e).message);
      setSaving(false);
    }
  };
  const title =
    request.items.length === 1 ? `Tags of \u201c${request.items[0].name}\u201d` : `Tags of ${request.items.length} items`;
  return (
    <Modal opened onClose={close} title={title} size={460} data-testid="tags-dialog">
      <TagsInput
        label="Tags"
        placeholder="Type a tag and press Enter"
        data={known}
        value={tags}
        onChange={setTags}
        clearable
        autoFocus
        data-autofocus
        data-testid="tags-input"
      />
      {error && (
        <Text size="sm" c="red" mt="xs" data-testid="tags-error">
          {error}
        </Text>
      )}
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={close}>
          Cancel
        </Button>
        <Button loading={saving} onClick={() => void save()} data-testid="tags-save">
          Save
        </Button>
      </Group>
    </Modal>
  );
}
