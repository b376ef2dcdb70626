// The bottom panel's preview view: the preview of the tab's single selected entry.
import type { PreviewEntry } from "./kinds";
import { Preview } from "./PreviewView";

export function BottomPreview({ entries }: { entries: readonly PreviewEntry[] }) {
  if (entries.length !== 1)
    return (
      <div className="preview__empty" data-testid="bottom-preview-empty">
        {entries.length === 0 ? "Move the cursor onto a file to preview it." : "Preview shows one item at a time."}
      </div>
    );
  const entry = entries[0];
  return (
    <div className="bottom-preview" data-testid="bottom-preview">
      <Preview key={entry.path} entry={entry} />
    </div>
  );
}
