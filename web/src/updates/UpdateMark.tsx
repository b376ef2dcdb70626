// The update mark: the logo with a small badge in its corner that shows the state of the update check,
// a spinner while checking and a mark of its own for each outcome. Two sizes: "small" in the notice,
// "large" in the update dialog. The words beside it say the same, so the mark itself is not announced.
import { Loader } from "@mantine/core";
import { IconArrowDown, IconCheck, IconClock, IconExclamationMark, IconFlask, type Icon } from "@tabler/icons-react";

import type { CheckState } from "./check";
import "./updates.css";

type UpdateMarkSize = "small" | "large";

// The outcome marks: the icon and the theme colour its badge is filled with.
const UPDATE_MARKS: Readonly<Record<Exclude<CheckState, "checking">, { icon: Icon; colour: string }>> = {
  error: { icon: IconExclamationMark, colour: "var(--mantine-color-red-filled)" },
  available: { icon: IconArrowDown, colour: "var(--accent)" },
  pending: { icon: IconClock, colour: "var(--mantine-color-orange-filled)" },
  current: { icon: IconCheck, colour: "var(--mantine-color-green-filled)" },
  ahead: { icon: IconFlask, colour: "var(--mantine-color-violet-filled)" },
};

// Pixel sizes of the logo and of its badge.
const UPDATE_MARK_SIZES: Readonly<Record<UpdateMarkSize, { logo: number; badge: number }>> = {
  small: { logo: 32, badge: 14 },
  large: { logo: 48, badge: 20 },
};

export function UpdateMark({ state, size }: { state: CheckState; size: UpdateMarkSize }) {
  const { logo, badge } = UPDATE_MARK_SIZES[size];
  const mark = state === "checking" ? null : UPDATE_MARKS[state];
  const Glyph = mark?.icon;
  return (
    <span
      className="update-mark"
      style={{ width: logo, height: logo }}
      aria-hidden
      data-testid="update-mark"
      data-state={state}
      data-size={size}
    >
      <img src="/logo.png" alt="" width={logo} height={logo} draggable={false} />
      <span
        className="update-mark__badge"
        style={{ width: badge, height: badge, background: mark?.colour }}
        data-testid="update-mark-badge"
      >
        {Glyph ? (
          <Glyph size={Math.round(badge * 0.7)} stroke={3} />
        ) : (
          <Loader size={badge - 4} color="var(--accent)" data-testid="update-mark-spinner" />
        )}
      </span>
    </span>
  );
}
