// Archives in the window: the extract actions, the compress and extract dialogs, and the summaries of
// folders and archives with their measured totals (the contents browser that shows them is the
// preview's, preview/Contents.tsx).
export { CompressHost, preloadCompress, showCompress, type CompressRequest } from "./compressHost";
export { PropertiesHost, preloadProperties, showProperties, type PropertiesRequest } from "./propertiesHost";
export { ExtractHost, showExtract, type ExtractRequest } from "./ExtractDialog";
export { extractable, isArchiveFile } from "./model";
export { MeasuredSize, UnpackedSize, useMeasure, type Measure } from "./Measure";
export { contentsLocation } from "./summary";
