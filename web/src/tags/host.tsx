// Opening "Edit tags" from anywhere: showTags(request) opens it; <TagsHost/>, mounted once, shows it.
// The dialog is a chunk of its own, loaded when first shown or when preloadTags() asks for it.
import { lazyDialog } from "../menus/lazyDialog";
import type { TagItem } from "./model";

export interface TagsRequest {
  // Called once the dialog has closed, however it closed.
  closed?(): void;
  // The chosen items: their entry keys, names and current tags.
  items: readonly TagItem[];
  // Called once the dialog has closed on "Save": the tags every item gets, and the tags only some
  // items carried that they keep.
  submit(full: readonly string[], kept: readonly string[]): void;
}

const dialog = lazyDialog<TagsRequest>(() => import("./Tags"));
export const showTags = (request: TagsRequest): void => dialog.show(request);
export const preloadTags = dialog.preload;
export const TagsHost = dialog.Host;
