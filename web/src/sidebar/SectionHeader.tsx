// The header of a sidebar section: its toggle (collapsed sections are kept in the `collapsed`
// preference) and what the section adds beside it, and the Folders section's fold button.
import { IconChevronDown } from "@tabler/icons-react";
import type { ReactNode } from "react";

import { usePrefs } from "../prefs";
import { toggleSection, type SectionId } from "./sections";
import type { TreeExpansion } from "./tree";

export function SectionHeader({
  id,
  title,
  collapsed,
  extra,
}: {
  id: SectionId;
  title: string;
  collapsed: readonly string[];
  extra?: ReactNode;
}) {
  const { setPrefs } = usePrefs();
  return (
    <div className="sidebar-section__header">
      <button
        type="button"
        className="sidebar-section__toggle"
        aria-expanded={!collapsed.includes(id)}
        data-testid="sidebar-section-toggle"
        data-section={id}
        onClick={() => setPrefs({ collapsed: toggleSection(collapsed, id) })}
      >
        <IconChevronDown size={12} className={collapsed.includes(id) ? "chevron chevron--closed" : "chevron"} aria-hidden />
        {title}
      </button>
      {extra}
    </div>
  );
}

// "Collapse all" while folders are open, "Restore folders" after a collapse; nothing when neither applies.
export function TreeFoldButton({ tree }: { tree: TreeExpansion }) {
  const fold = tree.foldButton();
  if (fold === null) return null;
  return (
    <button
      type="button"
      className="sidebar-section__fold"
      data-testid="tree-fold"
      onClick={() => (fold === "collapse" ? tree.collapseAll() : tree.restore())}
    >
      {fold === "collapse" ? "Collapse all" : "Restore folders"}
    </button>
  );
}
