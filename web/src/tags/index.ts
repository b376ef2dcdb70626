// Tags of local items: the window's copy of them (TagMirror) and the Tags dialog.
//
//   mirror.setFolder(folder, await loadTags({path: folder})); mirror.merge(await tagItems(...))
//   <TagsHost/> once; showTags({ paneId, tabId, items, done })
export * from "./mirror";
export { showTags, TagsHost, type TagsRequest } from "./TagsDialog";
