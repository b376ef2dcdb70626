// Folder analysis dialogs and the jump list.
export { AnalysisHost, openClean, openCompare, openDuplicates, preloadAnalysis, setAnalysisHandlers } from "./host";
export { JumpHost, openJump } from "./JumpDialog";
