// Archives in the window: the extract actions, the compress and extract dialogs, and the summaries of
// folders and archives with their contents browser.
export { CompressHost, showCompress, type CompressRequest } from "./CompressDialog";
export { PropertiesHost, showProperties, type PropertiesRequest } from "./PropertiesDialog";
export { ExtractHost, showExtract, type ExtractRequest } from "./ExtractDialog";
export { extractable, isArchiveFile } from "./model";
export { Contents, MeasuredSize, useMeasure } from "./Contents";
export { contentsLocation } from "./summary";
