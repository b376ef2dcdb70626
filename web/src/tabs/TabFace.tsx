// What a tab of the strip shows: its tooltip, the insertion marker of a tab drag, its icon (a folder, a
// server tile, or a spinner while connecting), title, server name, terminal count and close button.
import { Loader } from "@mantine/core";
import { IconFolder, IconTerminal2, IconX } from "@tabler/icons-react";

import type { TabState } from "../state/types";
import { tileStatus, tooltipLines, type TabFacts } from "./labels";
import { ServerTile } from "./ServerTile";
import type { StripTabHost } from "./StripTab";

export function tabTooltip(f: TabFacts) {
  const lines = tooltipLines(f);
  return (
    <div className="tab__tooltip">
      {lines.map((line, i) => (
        <div key={i} className={i === 0 ? "tab__tooltip-title" : undefined}>
          {line}
        </div>
      ))}
    </div>
  );
}

export function tabFace(s: StripTabHost, t: TabState, f: TabFacts, index: number) {
  const { marker } = s;
  return (
    <>
      {marker && marker.index === index && (
        <span className={`tab__insert tab__insert--${marker.side}`} data-testid="tab-insert" aria-hidden />
      )}
      <span className="tab__icon" aria-hidden>
        {f.connecting ? (
          <Loader size={12} />
        ) : f.server ? (
          <ServerTile name={f.server.name} color={f.server.color} status={tileStatus(f)} size={16} />
        ) : (
          <IconFolder size={15} stroke={1.75} />
        )}
      </span>
      <span className="tab__title truncate">{f.title}</span>
      {f.server && s.nameLabel && (
        <span className="tab__server truncate" style={{ color: `var(--mantine-color-${f.server.color}-light-color)` }}>
          {f.server.name}
        </span>
      )}
      {f.terminals > 0 && (
        <span className="tab__terminals" data-testid="tab-terminals" aria-hidden>
          <IconTerminal2 size={13} stroke={1.75} />
          {f.terminals > 1 && <span className="tab__terminal-count">{f.terminals}</span>}
        </span>
      )}
      <button
        type="button"
        className="tab__close bare"
        tabIndex={-1}
        aria-label={`Close ${f.title}`}
        title={`Close ${f.title}`}
        data-testid="tab-close"
        draggable={false}
        onPointerDown={(e) => e.stopPropagation()}
        onMouseDown={(e) => e.preventDefault()}
        onClick={(e) => {
          e.stopPropagation();
          s.close(t.id);
        }}
      >
        <IconX size={12} stroke={2} />
      </button>
    </>
  );
}
