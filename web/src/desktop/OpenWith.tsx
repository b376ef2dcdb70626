// The chunk of the Open With dialog.
export { default } from "./OpenWithDialog";
