// @vitest-environment happy-dom
// A header bar button's tooltip as the pointer and the button's menu come and go.
import { MantineProvider } from "@mantine/core";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { BarButton } from "./HeaderBar";

vi.mock("../theme/ThemeRoot", () => ({ useTheme: () => ({ scheme: "light" }) }));

describe("a header bar button's tooltip", () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it("goes when the button is pressed, stays away while its menu is open and after it closes, and comes back on the next hover", () => {
    vi.useFakeTimers();
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    const draw = (open: boolean) =>
      act(() =>
        root.render(
          createElement(
            MantineProvider,
            null,
            createElement(BarButton, {
              tip: "Main menu (F10)",
              label: "Main menu",
              testId: "main-menu",
              popup: "menu",
              open,
              onClick: () => undefined,
              children: "≡",
            }),
          ),
        ),
      );
    // Time passes in two steps, so that what the first step opened is drawn in the second.
    const wait = (ms: number) => {
      act(() => void vi.advanceTimersByTime(ms));
      act(() => void vi.advanceTimersByTime(200));
    };
    // The events a browser sends as the pointer enters, moves over, presses and leaves the button.
    const mouse = (what: "enter" | "move" | "press" | "leave") =>
      act(() => {
        const send = (type: string, init: MouseEventInit = {}) => button.dispatchEvent(new MouseEvent(type, init));
        if (what === "enter") {
          send("mouseover", { bubbles: true, relatedTarget: document.body });
          send("mouseenter");
        } else if (what === "move") send("mousemove", { bubbles: true });
        else if (what === "press") send("mousedown", { bubbles: true });
        else {
          send("mouseout", { bubbles: true, relatedTarget: document.body });
          send("mouseleave");
        }
      });
    const tip = () => document.querySelector('[role="tooltip"]')?.textContent ?? null;

    draw(false);
    const button = host.querySelector("button")!;
    mouse("enter");
    mouse("move");
    wait(600);
    expect(tip()).toBe("Main menu (F10)");

    // Pressed: the menu opens and closes while the pointer stays on the button.
    mouse("press");
    wait(300);
    expect(tip()).toBeNull();
    draw(true);
    wait(300);
    expect(tip()).toBeNull();
    draw(false);
    mouse("move");
    wait(600);
    expect(tip()).toBeNull();

    // Away and back: the tooltip shows again.
    mouse("leave");
    wait(300);
    mouse("enter");
    mouse("move");
    wait(600);
    expect(tip()).toBe("Main menu (F10)");

    // A menu opened from the keyboard hides it too, until the pointer leaves.
    draw(true);
    wait(300);
    expect(tip()).toBeNull();
    draw(false);
    wait(600);
    expect(tip()).toBeNull();

    // A menu opened and closed from the keyboard while the pointer was elsewhere: the next hover shows it.
    mouse("leave");
    draw(true);
    draw(false);
    wait(300);
    mouse("enter");
    mouse("move");
    wait(600);
    expect(tip()).toBe("Main menu (F10)");
    act(() => root.unmount());
  });
});
