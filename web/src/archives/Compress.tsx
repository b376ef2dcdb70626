// The chunk of the compress dialog.
export { default } from "./CompressDialog";
