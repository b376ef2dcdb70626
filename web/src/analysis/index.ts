// Folder analysis dialogs and the jump list.
export { AnalysisHost, openClean, openCompare, openDuplicates, setAnalysisHandlers } from "./AnalysisDialogs";
export { JumpHost, openJump } from "./JumpDialog";
