// The bottom panel's header: the views (Terminal, Preview, Info) as tabs, the caption (the terminal's
// folder, or the kind of the previewed file) and the buttons of the view shown.
import {
  IconArrowBarToDown,
  IconEye,
  IconInfoCircle,
  IconLayoutBottombar,
  IconLayoutSidebarRight,
  IconLink,
  IconPlus,
  IconSearch,
  IconTerminal2,
  IconX,
} from "@tabler/icons-react";

import { KindCaption } from "../preview/PreviewPanel";
import type { BottomPanelProps } from "./BottomPanel";
import { VIEW_ACTIONS, withShortcut, type PanelState } from "./panelView";
import { placementLabel } from "./places";
import { displayFolder } from "./words";

export function PanelHeader({ p, s }: { p: BottomPanelProps; s: PanelState }) {
  const { view, previewed, shell, available, active, folder, count, changeRefusal, choose, viewKeys } = s;
  return (
    <div className="bottom-panel__header" onMouseDown={(e) => e.preventDefault()}>
      <div role="tablist" aria-label="Panel" className="bottom-panel__views" onKeyDown={viewKeys}>
        <button
          type="button"
          role="tab"
          data-panel-view="terminal"
          aria-selected={view === "terminal"}
          tabIndex={view === "terminal" ? 0 : -1}
          disabled={!available}
          title={available ? withShortcut("Terminal", p.shortcut(VIEW_ACTIONS.terminal)) : "No terminal for this location"}
          aria-label={count > 1 ? `Terminal, ${count} sessions` : "Terminal"}
          onClick={() => view !== "terminal" && choose("terminal")}
        >
          <IconTerminal2 size={14} /> Terminal {count > 1 && <span className="bottom-panel__badge">{count}</span>}
        </button>
        {p.previewInPanel && (
          <button
            type="button"
            role="tab"
            data-panel-view="preview"
            aria-selected={view === "preview"}
            tabIndex={view === "preview" ? 0 : -1}
            title={withShortcut("Preview", p.shortcut(VIEW_ACTIONS.preview))}
            onClick={() => view !== "preview" && choose("preview")}
          >
            <IconEye size={14} /> Preview
          </button>
        )}
        <button
          type="button"
          role="tab"
          data-panel-view="info"
          aria-selected={view === "info"}
          tabIndex={view === "info" ? 0 : -1}
          title={withShortcut("Info", p.shortcut(VIEW_ACTIONS.info))}
          onClick={() => view !== "info" && choose("info")}
        >
          <IconInfoCircle size={14} /> Info
        </button>
      </div>
      {view === "terminal" && active && (
        <button
          type="button"
          className="bottom-panel__caption"
          aria-label={`Terminal folder ${displayFolder(folder, p.home)}${folder !== p.tab.current_path ? ", show in pane" : ""}`}
          title={
            folder === p.tab.current_path
              ? "The pane shows this folder"
              : withShortcut("Show in pane", p.shortcut("terminalShowFolder"))
          }
          disabled={folder === p.tab.current_path}
          onClick={() => p.showFolder(p.tab, folder)}
          data-testid="terminal-folder"
        >
          {displayFolder(folder, p.home)}
        </button>
      )}
      {view === "preview" && previewed.length === 1 && (
        <span className="bottom-panel__caption" data-testid="bottom-preview-caption">
          <KindCaption entry={previewed[0]} />
        </span>
      )}
      <div className="bottom-panel__buttons">
        {view === "preview" && (
          <button type="button" aria-label="Move to right sidebar" title="Move to right sidebar" onClick={p.movePreview}>
            <IconLayoutSidebarRight size={14} />
          </button>
        )}
        {view === "terminal" && active && (
          <>
            <button
              type="button"
              aria-label="Find in terminal"
              title={`Find in terminal (${["Ctrl+Shift+F", p.shortcut("terminalFind")].filter(Boolean).join(" / ")})`}
              onClick={() => p.store.requestFind(active.id)}
            >
              <IconSearch size={14} />
            </button>
            <button
              type="button"
              aria-label="Pane follows the terminal"
              aria-pressed={p.follow}
              title={p.follow ? "Pane follows the terminal: on" : "Pane follows the terminal"}
              onClick={() => {
                p.setFollow(!p.follow);
                if (!p.follow && folder !== p.tab.current_path) p.showFolder(p.tab, folder);
              }}
            >
              <IconLink size={14} />
            </button>
            {folder !== p.tab.current_path && (
              <button
                type="button"
                aria-label="Change terminal to pane folder"
                title={changeRefusal ?? withShortcut("Change terminal to pane folder", p.shortcut("terminalChangeFolder"))}
                disabled={changeRefusal !== null}
                onClick={() => p.changeFolder(p.tab, active.id)}
              >
                <IconArrowBarToDown size={14} />
              </button>
            )}
          </>
        )}
        {view === "terminal" && (
          <button
            type="button"
            aria-label="New terminal"
            title={shell ? withShortcut("New terminal", p.shortcut("newTerminal")) : "This location cannot start a terminal"}
            disabled={!shell}
            onClick={() => p.newTerminal(p.tab)}
          >
            <IconPlus size={14} />
          </button>
        )}
        {p.split && (
          <button
            type="button"
            aria-label={placementLabel(p.placement)}
            title={withShortcut(placementLabel(p.placement), p.shortcut("terminalPlacement"))}
            onClick={p.togglePlacement}
            data-testid="panel-placement"
          >
            <IconLayoutBottombar size={14} />
          </button>
        )}
        <button
          type="button"
          aria-label={view === "terminal" ? "Hide (keeps the session)" : "Hide"}
          title={view === "terminal" ? "Hide (keeps the session)" : "Hide"}
          onClick={() => p.hide(p.tab.id)}
        >
          <IconX size={14} />
        </button>
      </div>
    </div>
  );
}
