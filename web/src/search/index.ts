// Search in the window: the query record and matching (model.ts), the sessions of the tabs
// (sessions.ts) and the search view (SearchView.tsx).
export * from "./model";
export * from "./sessions";
export * from "./filters";
export * from "./window";
export { LibraryHost, preloadLibrary, readLibrary, showLibrary, type Library, type LibraryRequest } from "./libraryHost";
