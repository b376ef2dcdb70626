// The chunk of the properties dialog.
export { default } from "./PropertiesDialog";
