// The control of one catalogue setting: a switch, a slider, chips, or one of a few values as radio
// choices, a select list or picture cards. The Preferences dialog and the workspace manager share it.
import { Chip, Group, SegmentedControl, Select, Slider, Switch, Text, UnstyledButton } from "@mantine/core";

import type { Setting } from "../prefs/catalogue";

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export function SettingControl({
  setting,
  value,
  compact,
  cardsAsList,
  onChange,
  testId,
}: {
  setting: Setting;
  value: unknown;
  // Where room is short: every choice as a select list.
  compact: boolean;
  // Picture cards as a select list (search results).
  cardsAsList?: boolean;
  onChange(value: unknown): void;
  testId?: string;
}) {
  const control = setting.control;
  switch (control.kind) {
    case "toggle":
      return (
        <Switch
          aria-label={setting.label}
          checked={value === true}
          onChange={(e) => onChange(e.currentTarget.checked)}
          data-testid={testId}
        />
      );
    case "slider":
      return (
        <Slider
          w={220}
          aria-label={setting.label}
          min={control.min}
          max={control.max}
          step={control.step}
          label={control.label}
          marks={Array.from({ length: control.max - control.min + 1 }, (_, i) => ({ value: control.min + i }))}
          value={typeof value === "number" ? value : control.min}
          onChange={onChange}
        />
      );
    case "chips": {
      const chosen = Array.isArray(value) ? value.map(String) : [];
      return (
        <Chip.Group
          multiple
          value={chosen}
          onChange={(next) => onChange(control.options.map((o) => String(o.value)).filter((v) => next.includes(v)))}
        >
          <Group gap={6}>
            {control.options.map((o) => (
              <Chip key={String(o.value)} value={String(o.value)} size="xs">
                {o.label}
              </Chip>
            ))}
          </Group>
        </Chip.Group>
      );
    }
    case "choice": {
      const at = control.options.findIndex((o) => same(o.value, value));
      const look = control.look ?? "radio";
      if (look === "select" || compact || (look === "cards" && cardsAsList))
        return (
          <Select
            size="xs"
            w={180}
            aria-label={setting.label}
            allowDeselect={false}
            data={control.options.map((o, i) => ({ value: String(i), label: o.label }))}
            value={at >= 0 ? String(at) : null}
            onChange={(v) => v !== null && onChange(control.options[Number(v)].value)}
          />
        );
      if (look === "cards")
        return (
          <div role="radiogroup" aria-label={setting.label} className="setting-cards">
            {control.options.map((o) => (
              <UnstyledButton
                key={String(o.value)}
                role="radio"
                aria-checked={same(o.value, value)}
                className={`setting-card${same(o.value, value) ? " setting-card--chosen" : ""}`}
                onClick={() => onChange(o.value)}
                data-value={String(o.value)}
              >
                {o.keys ? (
                  <Group gap={4} className="setting-card__picture">
                    {o.keys.map((k) => (
                      <kbd key={k}>{k}</kbd>
                    ))}
                  </Group>
                ) : (
                  <span className={`setting-card__picture setting-card__picture--${String(o.value)}`} aria-hidden>
                    {Array.from({ length: 6 }, (_, i) => (
                      <i key={i} />
                    ))}
                  </span>
                )}
                <Text size="sm" fw={600}>
                  {o.label}
                </Text>
                {o.description && (
                  <Text size="xs" c="dimmed">
                    {o.description}
                  </Text>
                )}
              </UnstyledButton>
            ))}
          </div>
        );
      return (
        <SegmentedControl
          size="xs"
          aria-label={setting.label}
          data={control.options.map((o, i) => ({ value: String(i), label: o.label }))}
          value={at >= 0 ? String(at) : ""}
          onChange={(v) => onChange(control.options[Number(v)].value)}
        />
      );
    }
  }
}
