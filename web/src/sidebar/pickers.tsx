// The pickers of a look: a colour of the workspace palette and an icon of the set, as radio groups. A
// workspace, a bookmark and a saved server are styled with them.
import { IconCheck } from "@tabler/icons-react";

import { WORKSPACE_COLORS, WORKSPACE_ICONS } from "../prefs";
import { setIcon } from "./icons";
import "./pickers.css";

function capitalised(s: string): string {
  return s.charAt(0).toUpperCase() + s.slice(1);
}

export function ColourPicker({ value, onChange }: { value: string; onChange: (c: string) => void }) {
  return (
    <div role="radiogroup" aria-label="Colour" className="workspace-picker">
      {WORKSPACE_COLORS.map((c) => (
        <button
          key={c}
          type="button"
          role="radio"
          aria-checked={value === c}
          title={capitalised(c)}
          aria-label={capitalised(c)}
          className="workspace-swatch"
          style={{ background: `var(--mantine-color-${c}-filled)` }}
          onClick={() => onChange(c)}
        >
          {value === c && <IconCheck size={14} color="white" />}
        </button>
      ))}
    </div>
  );
}

export function IconPicker({ value, color, onChange }: { value: string; color: string; onChange: (i: string) => void }) {
  return (
    <div role="radiogroup" aria-label="Icon" className="workspace-picker">
      {WORKSPACE_ICONS.map((name) => {
        const Glyph = setIcon(name);
        return (
          <button
            key={name}
            type="button"
            role="radio"
            aria-checked={value === name}
            title={name}
            aria-label={name}
            className="workspace-icon-choice"
            onClick={() => onChange(name)}
          >
            <Glyph
              size={28}
              stroke={1.6}
              color={value === name ? `var(--mantine-color-${color}-filled)` : "var(--mantine-color-gray-5)"}
            />
          </button>
        );
      })}
    </div>
  );
}
