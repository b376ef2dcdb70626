// The chunk of the "Edit tags" dialog.
export { default } from "./TagsDialog";
