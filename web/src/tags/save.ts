// Storing what "Edit tags" chose: one `tag_items` per group of items that end with the same tags, each
// answer merged as it comes, then the tabs refreshed. A failure goes to the reporter; the groups stored
// before it stay stored and shown.
import { tagItems } from "../ipc/commands.gen";
import type { PaneId } from "../state/types";
import type { TagAnswer } from "./mirror";
import { tagGroups, type TagItem } from "./model";

export interface TagTarget {
  paneId: PaneId;
  tabId: string;
  items: readonly TagItem[];
}

export interface TagSink {
  // The stored tags of some items (by location).
  merge(answer: TagAnswer): void;
  refresh(): Promise<void>;
  report(error: unknown): void;
}

export async function storeTags(
  target: TagTarget,
  full: readonly string[],
  kept: readonly string[],
  sink: TagSink,
): Promise<void> {
  try {
    for (const group of tagGroups(target.items, full, kept)) {
      const stored = await tagItems({ paneId: target.paneId, tabId: target.tabId, fileNames: group.keys, tags: group.tags });
      sink.merge(stored as TagAnswer);
    }
  } catch (e) {
    sink.report(e);
  }
  await sink.refresh().catch(sink.report);
}
