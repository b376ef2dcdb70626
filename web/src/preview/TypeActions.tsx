// The type actions of a previewed entry (extracting an archive …) as small buttons with icon and label,
// as the preview panel, the bottom panel's preview and the quick view show them.
import { createContext } from "react";
import { Button } from "@mantine/core";
import type { Icon } from "@tabler/icons-react";
import type { PreviewEntry } from "./kinds";

// One button: what the action catalogue hands the preview for a type action.
export interface TypeActionButton {
  id: string;
  label: string;
  icon: Icon;
  enabled: boolean;
  run(): void;
}

// The type actions of an entry of the pane a bottom panel belongs to (the window provides it per pane).
export const PreviewActionsContext = createContext<(entry: PreviewEntry) => TypeActionButton[]>(() => []);

export function TypeActions({ actions, className }: { actions: readonly TypeActionButton[]; className?: string }) {
  if (actions.length === 0) return null;
  return (
    <div
      className={`type-actions${className ? ` ${className}` : ""}`}
      role="group"
      aria-label="Actions"
      data-testid="type-actions"
    >
      {actions.map((a) => (
        <Button
          key={a.id}
          size="compact-xs"
          variant="default"
          leftSection={<a.icon size={14} aria-hidden />}
          disabled={!a.enabled}
          onClick={a.run}
          data-testid={`type-action-${a.id}`}
        >
          {a.label}
        </Button>
      ))}
    </div>
  );
}
