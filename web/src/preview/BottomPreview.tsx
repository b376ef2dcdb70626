// The bottom panel's preview view: the preview of the tab's single selected entry, with its type
// actions beside it.
import { useContext } from "react";
import type { PreviewEntry } from "./kinds";
import { Preview } from "./PreviewView";
import { PreviewActionsContext, TypeActions } from "./TypeActions";

export function BottomPreview({ entries }: { entries: readonly PreviewEntry[] }) {
  const actionsOf = useContext(PreviewActionsContext);
  if (entries.length !== 1)
    return (
      <div className="preview__empty" data-testid="bottom-preview-empty">
        {entries.length === 0 ? "Move the cursor onto a file to preview it." : "Preview shows one item at a time."}
      </div>
    );
  const entry = entries[0];
  return (
    <div className="bottom-preview" data-testid="bottom-preview">
      <div className="bottom-preview__main">
        <Preview key={entry.path} entry={entry} />
      </div>
      <TypeActions actions={actionsOf(entry)} className="type-actions--column" />
    </div>
  );
}
