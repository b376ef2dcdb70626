// Archives in the window: the extract actions, the compress and extract dialogs, and the summaries of
// folders and archives with their contents browser.
export { CompressHost, showCompress, type CompressRequest } from "./CompressDialog";
export { PropertiesHost, showProperties, type PropertiesRequest } from "./PropertiesDialog";
export { ExtractHost, showExtract, type ExtractRequest } from "./ExtractDialog";
export { extractable, isArchiveFile } from "./model";
export {
  Contents,
  ContentsBrowser,
  ContentsSummary,
  MeasuredSize,
  UnpackedSize,
  useContents,
  useMeasure,
  type ContentsState,
} from "./Contents";
export { contentsLocation } from "./summary";
