// Archives in the window: the extract actions and the compress dialog.
export { CompressHost, showCompress, type CompressRequest } from "./CompressDialog";
export { extractable, isArchiveFile } from "./model";
