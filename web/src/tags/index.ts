// Tags of local items: the window's copy of them (TagMirror) and the Tags dialog.
//
//   mirror.setFolder(folder, await loadTags({path: folder})); mirror.merge(await tagItems(...))
//   <TagsHost/> once; showTags({ items, submit(full, kept) }); storeTags(target, full, kept, sink)
export * from "./mirror";
export { preloadTags, showTags, TagsHost, type TagsRequest } from "./host";
export { storeTags, type TagSink, type TagTarget } from "./save";
