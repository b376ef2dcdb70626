// The style choices and the interface scale control at the head of the main menu, and the palette
// swatch of the Theme submenu.
import { ActionIcon, Group, Text, Tooltip, UnstyledButton } from "@mantine/core";
import { IconCheck, IconDeviceDesktop, IconMinus, IconMoon, IconPlus, IconSun } from "@tabler/icons-react";
import type { KeyboardEvent, ReactNode } from "react";

import { effectiveBindings } from "../prefs/keymaps";
import { usePrefs } from "../prefs/PrefsProvider";
import { shortcutLabel } from "../prefs/shortcuts";
import { paletteById, type Palette, type Scheme } from "./palettes";
import { canEnlarge, canShrink, DEFAULT_SCALE, scaleDown, scaleUp } from "./scale";
import { previewVariables } from "./vars";

function useShortcut(action: string): string {
  const { keymaps, prefs } = usePrefs();
  return shortcutLabel(effectiveBindings(keymaps, prefs.keyMode), action);
}

function tip(text: string, shortcut: string): ReactNode {
  if (!shortcut) return text;
  return (
    <span>
      {text} <span style={{ opacity: 0.7 }}>{shortcut}</span>
    </span>
  );
}

const STYLES = [
  { value: "auto", label: "Follow system style", icon: IconDeviceDesktop },
  { value: "light", label: "Light style", icon: IconSun },
  { value: "dark", label: "Dark style", icon: IconMoon },
] as const;

export function StyleChoices() {
  const { prefs, setPrefs } = usePrefs();
  const palette = paletteById(prefs.palette);
  const background = (value: string) =>
    value === "light"
      ? palette.light.chrome
      : value === "dark"
        ? palette.dark.surface
        : `linear-gradient(135deg, ${palette.light.chrome} 50%, ${palette.dark.surface} 50%)`;
  return (
    <Group role="radiogroup" aria-label="Style" gap={6} grow wrap="nowrap">
      {STYLES.map(({ value, label, icon: Icon }) => {
        const chosen = prefs.theme === value;
        return (
          <Tooltip key={value} label={label}>
            <UnstyledButton
              role="radio"
              aria-checked={chosen}
              aria-label={label}
              onClick={() => setPrefs({ theme: value })}
              style={{
                position: "relative",
                height: 34,
                borderRadius: 999,
                background: background(value),
                color: value === "dark" ? palette.dark.text : palette.light.text,
                display: "flex",
                alignItems: "center",
                justifyContent: "center",
                boxShadow: chosen ? "0 0 0 2px var(--accent)" : "inset 0 0 0 1px var(--border)",
              }}
            >
              <Icon size={16} stroke={1.75} />
              {chosen && (
                <span
                  className="icon-box"
                  style={{
                    position: "absolute",
                    top: -4,
                    right: -2,
                    width: 14,
                    height: 14,
                    borderRadius: 999,
                    background: "var(--accent)",
                    color: "var(--mantine-primary-color-contrast)",
                  }}
                >
                  <IconCheck size={10} stroke={3} />
                </span>
              )}
            </UnstyledButton>
          </Tooltip>
        );
      })}
    </Group>
  );
}

export function InterfaceScaleControl() {
  const { prefs, setPrefs } = usePrefs();
  const scale = prefs.uiScale;
  const down = useShortcut("uiScaleDown");
  const reset = useShortcut("uiScaleReset");
  const up = useShortcut("uiScaleUp");
  // Enter and Space act on the buttons here, never on the menu around them.
  const keep = (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") e.stopPropagation();
  };
  const noFocus = (e: { preventDefault(): void }) => e.preventDefault();
  return (
    <Group role="group" aria-label="Interface scale" justify="space-between" wrap="nowrap" onKeyDown={keep}>
      <Text size="sm">Interface Scale</Text>
      <Group gap={2} wrap="nowrap">
        <Tooltip label={tip("Shrink interface", down)}>
          <ActionIcon
            aria-label="Shrink interface"
            disabled={!canShrink(scale)}
            onMouseDown={noFocus}
            onClick={() => setPrefs({ uiScale: scaleDown(scale) })}
          >
            <IconMinus size={14} />
          </ActionIcon>
        </Tooltip>
        <Tooltip label={tip(`Reset to ${DEFAULT_SCALE}%`, reset)}>
          <UnstyledButton
            aria-label={`Interface scale ${scale}%. Reset to ${DEFAULT_SCALE}%`}
            onMouseDown={noFocus}
            onClick={() => setPrefs({ uiScale: DEFAULT_SCALE })}
            style={{ minWidth: 48, textAlign: "center", fontSize: "var(--mantine-font-size-sm)" }}
          >
            {scale}%
          </UnstyledButton>
        </Tooltip>
        <Tooltip label={tip("Enlarge interface", up)}>
          <ActionIcon
            aria-label="Enlarge interface"
            disabled={!canEnlarge(scale)}
            onMouseDown={noFocus}
            onClick={() => setPrefs({ uiScale: scaleUp(scale) })}
          >
            <IconPlus size={14} />
          </ActionIcon>
        </Tooltip>
      </Group>
    </Group>
  );
}

// An 18 by 14 pixel miniature of a palette: its glow and chrome, a surface panel with an accent bar.
export function PaletteSwatch({ palette, scheme }: { palette: Palette; scheme: Scheme }) {
  const v = previewVariables(palette, scheme);
  return (
    <span
      aria-hidden
      style={{
        ...(v as Record<string, string>),
        display: "inline-block",
        position: "relative",
        width: 18,
        height: 14,
        borderRadius: 3,
        background: "var(--tp-glow), var(--tp-chrome)",
        boxShadow: "inset 0 0 0 1px color-mix(in srgb, var(--tp-ink) 14%, transparent)",
        overflow: "hidden",
      }}
    >
      <span
        style={{
          position: "absolute",
          left: 5,
          top: 3,
          right: 2,
          bottom: 2,
          borderRadius: 2,
          background: "var(--tp-surface)",
        }}
      >
        <span
          style={{ position: "absolute", left: 2, top: 2, width: 6, height: 2, borderRadius: 1, background: "var(--tp-accent)" }}
        />
      </span>
    </span>
  );
}
