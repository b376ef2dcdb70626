// The chunk of the terminal emulator: the views of terminals and their sessions, with the emulator's
// styles.
export { viewOf } from "./view";
